// The show description's top-level layout: its sections, the options of
// [Main] and the keys of the slide sections that the show model reads, with
// their defaults. One ini text (sections, keys, comments, nested "object" ...
// "end" blocks): the stored file "Project.yal" of a container, or a project
// file on disk. Section and key names are compared without regard to case;
// integer keys are 32-bit and a text that is not one counts as missing;
// booleans are integers, non-zero meaning on; colours are Windows COLORREF
// values (red in the low byte).
//
// What each key does is up to its reader (the show source, the locator, the
// slide producer, the engine, the music); this unit only names them.
#pragma once

#include <cstdint>

// ---- sections ---------------------------------------------------------------------------

constexpr const char16_t* MainSection = u"Main";
// "Slide" followed by a number from 1 to "opt_slidescount".
constexpr const char16_t* SlideSectionPrefix = u"Slide";
// "dialog_" followed by a number and "_": custom dialog N; "dialog_" and a
// name: a dialog found by its name.
constexpr const char16_t* DialogSectionPrefix = u"dialog_";
constexpr const char16_t* DialogSectionSuffix = u"_";
constexpr const char16_t* StartupDialogSection = u"dialog_startup";
constexpr const char16_t* HelpDialogSection = u"dialog_help";
constexpr const char16_t* FileMapSection = u"FileMap";
constexpr const char16_t* RotationStateSection = u"RotationState";
// Nested objects of [Main].
constexpr const char16_t* MusicObjectType = u"Music";
constexpr const char16_t* VideoBossObjectType = u"VideoBoss";

// The stored file that holds the description of a container show.
constexpr const char16_t* ContainerProjectName = u"Project.yal";

// ---- [Main] -----------------------------------------------------------------------------

constexpr const char16_t* YalVersionOption = u"YalVersion";
constexpr const char16_t* MinorVersionOption = u"MinorVersion";
constexpr int32_t DefaultMinorVersion = 13;
constexpr const char16_t* ExeFileNameOption = u"opt_exefn";
constexpr const char16_t* ProjectFilePathOption = u"ProjectFilePath";
constexpr const char16_t* SlidesCountOption = u"opt_slidescount";
constexpr int32_t DefaultSlidesCount = 0;
// "opt_synchpos" followed by N: the end of slide N in ms (N from 1).
constexpr const char16_t* SynchPosOptionPrefix = u"opt_synchpos";
constexpr const char16_t* SynchCountOption = u"opt_synch_count";
constexpr const char16_t* SynchPointsCountOption = u"opt_synch_pointscount";
constexpr const char16_t* RandomOption = u"opt_random";
constexpr const char16_t* RepeatOption = u"opt_repeat";
constexpr const char16_t* RepeatValueRepeat = u"repeat";
constexpr const char16_t* RepeatValueClose = u"close";
constexpr const char16_t* RepeatValueStop = u"stop";
constexpr const char16_t* ManualShowOption = u"opt_manualshow";
constexpr const char16_t* ManualShowOn = u"1";
constexpr const char16_t* PauseWhenInactiveOption = u"opt_pausewheninactive";
constexpr bool DefaultPauseWhenInactive = true;
constexpr const char16_t* HiderColorOption = u"opt_scr_hidercolor";
constexpr uint32_t DefaultHiderColor = 0;
constexpr const char16_t* UnsharpAmountOption = u"opt_scr_unsharpamount";
constexpr const char16_t* UnsharpThresholdOption = u"opt_scr_unsharpthreshold";
// Written in memory when the program runs as a screen saver.
constexpr const char16_t* ScreenSaverOption = u"opt_ssaver";
constexpr const char16_t* FcpOption = u"opt_fcp";
constexpr const char16_t* HideCursorOption = u"opt_hidecursor";
constexpr const char16_t* FullScreenOption = u"opt_scr_full";
constexpr int32_t DefaultFullScreen = 1;
constexpr const char16_t* FullFixedSizeOption = u"opt_scr_fullfixedsize";
constexpr const char16_t* ScreenWidthOption = u"opt_scr_width";
constexpr const char16_t* ScreenHeightOption = u"opt_scr_height";
constexpr int32_t DefaultWindowWidth = 640;
constexpr int32_t DefaultWindowHeight = 480;
constexpr const char16_t* ScreenRatioOption = u"opt_scr_ratio";
constexpr const char16_t* WithoutBorderOption = u"opt_withoutborder";
constexpr int32_t DefaultWithoutBorder = 1;
constexpr const char16_t* ProjectNameOption = u"projectname";
constexpr const char16_t* DefaultProjectName = u"YalShow";
constexpr const char16_t* ScreenCaptionOption = u"opt_scr_caption";
constexpr const char16_t* AccelerationOption = u"opt_scr_acceleration";
constexpr int32_t DefaultAcceleration = 1;
constexpr const char16_t* PathToButtonsOption = u"PathToButtons";
constexpr const char16_t* CustomDialogsCountOption = u"opt_customdialogscount";
constexpr const char16_t* CustomDialogOptionPrefix = u"custom_dialog";
constexpr const char16_t* DefaultCustomDialogName = u"NotFound";
// The start-up window.
constexpr const char16_t* StartupWidthOption = u"opt_startupwidth";
constexpr const char16_t* StartupHeightOption = u"opt_startupheight";
constexpr const char16_t* StartupCaptionOption = u"stw_caption";
constexpr const char16_t* DefaultStartupCaption = u"Startup Window";
constexpr const char16_t* LockF1Option = u"opt_lockf1";
constexpr const char16_t* RunAppOnExitOption = u"opt_runapponexit";
constexpr const char16_t* RunAppOnExitIfLastSlideOption = u"opt_runapponexitiflastslide";
constexpr const char16_t* RunAppOnExitFileOption = u"opt_runapponexitfn";
constexpr const char16_t* UsePasswordOption = u"opt_usepass";
constexpr const char16_t* LogoOption = u"opt_logo";

// The transitions of the show.
constexpr const char16_t* FxEnableOption = u"opt_fx_enable";
constexpr const char16_t* FxTimeOption = u"opt_fx_time";
constexpr const char16_t* FxSmoothlineOption = u"opt_fx_smoothline";
constexpr const char16_t* FxBroomOffsetOption = u"opt_fx_broomoffset";
constexpr const char16_t* FxRollDiameterOption = u"opt_fx_rolldiameter";
constexpr const char16_t* FxRollVariantsOption = u"opt_fx_rollvariants";
constexpr const char16_t* FxRollUseBackColorOption = u"opt_fx_rollusebackcolor";
constexpr const char16_t* FxRoll3DOption = u"opt_fx_roll3d";
constexpr const char16_t* FxRollCurvingOption = u"opt_fx_rollcurving";
constexpr const char16_t* FxFlipCurvingOption = u"opt_fx_flipcurving";
constexpr const char16_t* FxFlipCenterOption = u"opt_fx_flipcenter";
constexpr const char16_t* FxFlipSmoothOption = u"opt_fx_flipsmooth";
constexpr const char16_t* FxSwapDepthOption = u"opt_fx_swapdepth";
constexpr const char16_t* FxSwapWidthOption = u"opt_fx_swapwidth";
constexpr const char16_t* FxSwapMaxAngleOption = u"opt_fx_swapmaxangle";
constexpr const char16_t* FxRollBackColorOption = u"opt_fx_rollbackcolor";
constexpr const char16_t* FxMosaicDXOption = u"opt_fx_mosaic_dx";
constexpr const char16_t* FxMosaicDYOption = u"opt_fx_mosaic_dy";
constexpr const char16_t* FxMosaicSCOption = u"opt_fx_mosaic_sc";
constexpr const char16_t* FxCenterXOption = u"opt_fx_center_x";
constexpr const char16_t* FxCenterYOption = u"opt_fx_center_y";
// "opt_fx_eff" followed by 1 to 18: the effect pool's groups.
constexpr const char16_t* FxGroupOptionPrefix = u"opt_fx_eff";

// The show defaults of the transition parameters.
constexpr const char16_t* DefaultRollVariants = u"1";
// "opt_fx_rollvariants" with this text draws the roll variant per slide.
constexpr const char16_t* RandomRollVariants = u"3";
constexpr const char16_t* DefaultRollUseBackColor = u"0";
constexpr const char16_t* DefaultRoll3D = u"0";
constexpr double DefaultRollCurving = 0.125;
constexpr double DefaultFlipCurving = 0.5;
constexpr const char16_t* DefaultFlipCenter = u"0";
constexpr const char16_t* DefaultFlipSmooth = u"1";
constexpr double DefaultSwapDepth = 4;
constexpr double DefaultSwapWidth = 1;
constexpr double DefaultSwapMaxAngle = 60;
constexpr int32_t DefaultMosaicDX = 1;
constexpr int32_t DefaultMosaicDY = 1;
constexpr int32_t DefaultMosaicSC = 0;
constexpr int32_t DefaultCenterX = 50;
constexpr int32_t DefaultCenterY = 50;
// The stored scales: smooth line and roll diameter in thousandths, the
// broom offset in hundredths.
constexpr double ThousandthScale = 0.001;
constexpr double HundredthScale = 0.01;
// A flag text that is on.
constexpr const char16_t* FlagOnText = u"1";

// ---- slide sections ---------------------------------------------------------------------

constexpr const char16_t* SlideIdKey = u"slideid";
constexpr const char16_t* SlidePictureKey = u"picture";
constexpr const char16_t* UsePersonalKey = u"UsePersonal";
constexpr const char16_t* PersEffectKey = u"Pers_Effect";
constexpr const char16_t* EffectClassKey = u"Effect_Class";
// "Effect_Class" -1: the transition comes from the show's pool.
constexpr int32_t EffectClassFromPool = -1;
constexpr const char16_t* EffectTypeKey = u"Effect_Type";
constexpr const char16_t* EffectTimeKey = u"EffectTime";
constexpr const char16_t* EffectUseSmoothlineKey = u"EffectUseSmoothline";
constexpr const char16_t* EffectSmoothlineKey = u"EffectSmoothline";
constexpr const char16_t* EffectRollVariantsKey = u"EffectRollVariants";
constexpr const char16_t* EffectRollDiameterKey = u"EffectRollDiameter";
constexpr const char16_t* EffectRoll3DKey = u"EffectRoll3D";
constexpr const char16_t* EffectRollCurvingKey = u"EffectRollCurving";
constexpr const char16_t* EffectFlipCenterKey = u"EffectFlipCenter";
constexpr const char16_t* EffectFlipCurvingKey = u"EffectFlipCurving";
constexpr const char16_t* EffectFlipSmoothKey = u"EffectFlipSmooth";
constexpr const char16_t* EffectSwapDepthKey = u"EffectSwapDepth";
constexpr const char16_t* EffectSwapWidthKey = u"EffectSwapWidth";
constexpr const char16_t* EffectSwapMaxAngleKey = u"EffectSwapMaxAngle";
constexpr const char16_t* EffectRollUseBackColorKey = u"EffectRollUseBackColor";
constexpr const char16_t* EffectRollBackColorKey = u"EffectRollBackColor";
constexpr const char16_t* EffectMosaicDXKey = u"EffectMosaicDX";
constexpr const char16_t* EffectMosaicDYKey = u"EffectMosaicDY";
constexpr const char16_t* EffectMosaicSCKey = u"EffectMosaicSC";
constexpr const char16_t* EffectCenterXKey = u"EffectCenterX";
constexpr const char16_t* EffectCenterYKey = u"EffectCenterY";
constexpr const char16_t* EffectBroomOffsetKey = u"EffectBroomOffset";
constexpr const char16_t* PersEndActionKey = u"Pers_EndAction";
constexpr const char16_t* EndActionPause = u"pause";
constexpr const char16_t* EndActionLoop = u"loop";
constexpr const char16_t* PersRunAppKey = u"Pers_RunApp";
constexpr const char16_t* RunAppFileKey = u"RunAppFN";

// ---- dialog sections --------------------------------------------------------------------

// Non-zero: the show pauses while the dialog is open.
constexpr const char16_t* DialogPauseKey = u"DialogPause";
