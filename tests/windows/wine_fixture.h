#pragma once

#include <filesystem>

// What scripts/test.d/windows.sh sets up in the Wine prefix before these tests run:
//   C:  fixed (the prefix's drive_c); its root holds an RPI-RP2 INFO_UF2.TXT all the same
//   E:  removable; its INFO_UF2.TXT is no plain file (a Unix link to /dev/zero, which Wine
//       follows), so it has no info file
//   F:  removable, INFO_UF2.TXT naming another board
//   G:  removable, a UF2 bootloader drive (INFO_UF2.TXT with "Board-ID: RPI-RP2")
//   H:  removable, a second UF2 bootloader drive
//   Z:  fixed (Wine's view of the Linux root)
//   COM5: a pseudo-terminal; its far end is pty_port.py, asked through the fixture's pty folder
// and, in the folder named by TESSALOOP_WINE_FIXTURE, image.bin: the image to write to G:.
// After the tests the script compares G:\firmware.uf2 with image.bin from the Linux side.
namespace wine_fixture {

// The folder named by TESSALOOP_WINE_FIXTURE; fails the test when it is not set.
std::filesystem::path folder();

} // namespace wine_fixture
