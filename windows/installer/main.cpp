// Halcy.exe: the console installer and uninstaller of the Halcyra console.
// Usage and exit status: see halcy.h and README.md.
#include "halcy.h"
#include "win32_platform.h"

int main(int argc, char** argv) {
  halcy::Win32Platform platform;
  return halcy::run(platform, argc, argv);
}
