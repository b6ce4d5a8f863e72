// HalcyProbe.exe: looks at a Windows system on behalf of the Wine scenario
// tests of Halcy.
//   HalcyProbe folder CSIDL   prints the special folder's path
//   HalcyProbe link FILE      reads a shell link back through IShellLinkA and
//                             prints "target=", "arguments=", "workdir=" and
//                             "icon=PATH,INDEX" lines
//   HalcyProbe hold FILE      opens FILE without sharing, prints "held", and
//                             keeps it open until standard input is closed
// Exit status 0 on success, 1 on failure, 2 on bad usage.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int folder(const char* csidl) {
  char buf[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathA(nullptr, buf, static_cast<int>(std::strtol(csidl, nullptr, 0)),
                               FALSE)) {
    return 1;
  }
  std::printf("%s\n", buf);
  return 0;
}

int link(const char* path) {
  wchar_t wide[MAX_PATH + 1];
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH + 1) == 0) return 1;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int status = 1;
  IShellLinkA* shell_link = nullptr;
  IPersistFile* file = nullptr;
  char target[MAX_PATH + 1] = {}, args[1024] = {}, dir[MAX_PATH + 1] = {}, icon[MAX_PATH + 1] = {};
  int index = -1;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&shell_link));
  if (SUCCEEDED(hr)) {
    hr = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  }
  if (SUCCEEDED(hr)) hr = file->Load(wide, STGM_READ);
  if (SUCCEEDED(hr)) hr = shell_link->GetPath(target, sizeof target, nullptr, SLGP_RAWPATH);
  if (SUCCEEDED(hr)) hr = shell_link->GetArguments(args, sizeof args);
  if (SUCCEEDED(hr)) hr = shell_link->GetWorkingDirectory(dir, sizeof dir);
  if (SUCCEEDED(hr)) hr = shell_link->GetIconLocation(icon, sizeof icon, &index);
  if (SUCCEEDED(hr)) {
    std::printf("target=%s\narguments=%s\nworkdir=%s\nicon=%s,%d\n", target, args, dir, icon,
                index);
    status = 0;
  }
  if (file != nullptr) file->Release();
  if (shell_link != nullptr) shell_link->Release();
  CoUninitialize();
  return status;
}

int hold(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  CloseHandle(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "folder") == 0) return folder(argv[2]);
  if (std::strcmp(argv[1], "link") == 0) return link(argv[2]);
  if (std::strcmp(argv[1], "hold") == 0) return hold(argv[2]);
  return 2;
}
