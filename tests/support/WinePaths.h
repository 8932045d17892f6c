// Paths between the Windows programs under Wine and the Linux host. Windows
// only.
#pragma once

#include <string>

// Wine's own conversion of a Windows path to its Linux path (UTF-8); empty
// outside Wine.
std::string UnixPathOf(const std::u16string& windowsPath);
// A Linux path (UTF-8) as Wine shows it: on drive Z:, with backslashes.
std::u16string WindowsPathOfUnix(const std::string& unixPath);
