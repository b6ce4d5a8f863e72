// Win32 side of Halcy. Every call uses the ANSI ("A") entry points, so paths
// and texts travel in the ANSI code page as the command line gives them.
#include "win32_platform.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>

namespace halcy {
namespace {

// Size of the buffer a registry string is read into, terminating zero included.
constexpr DWORD kValueBuffer = 256;

HKEY root_key(Root root) {
  switch (root) {
    case Root::classes_root: return HKEY_CLASSES_ROOT;
    case Root::current_user: return HKEY_CURRENT_USER;
    case Root::local_machine: return HKEY_LOCAL_MACHINE;
    case Root::users: return HKEY_USERS;
    case Root::none: break;
  }
  return nullptr;
}

const char* value_name(const std::string& name) {
  return name.empty() ? nullptr : name.c_str();
}

}  // namespace

Win32Platform::~Win32Platform() {
  if (com_ready_) CoUninitialize();
}

// Creates (or opens) the key and closes it. Returns true on success.
bool Win32Platform::reg_create_key(Root root, const std::string& key) {
  HKEY base = root_key(root);
  if (base == nullptr) return false;
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(base, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// Sets a REG_SZ value of an existing key; the length counts the terminating
// zero. Returns true on success.
bool Win32Platform::reg_set_string(Root root, const std::string& key,
                                   const std::string& name, const std::string& value) {
  HKEY base = root_key(root);
  if (base == nullptr) return false;
  HKEY h = nullptr;
  if (RegOpenKeyExA(base, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return false;
  LONG rc = RegSetValueExA(h, value_name(name), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1));
  RegCloseKey(h);
  return rc == ERROR_SUCCESS;
}

// Reads a string value into a 256-byte buffer. A missing key or value, a
// value of another type or one that does not fit gives false and "".
bool Win32Platform::reg_get_string(Root root, const std::string& key,
                                   const std::string& name, std::string& value) {
  value.clear();
  HKEY base = root_key(root);
  if (base == nullptr) return false;
  HKEY h = nullptr;
  if (RegOpenKeyExA(base, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return false;
  char buf[kValueBuffer];
  DWORD size = sizeof buf;
  DWORD type = 0;
  LONG rc = RegQueryValueExA(h, value_name(name), nullptr, &type,
                             reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // A value stored without its terminating zero must still fit with one.
  if (size == 0 || buf[size - 1] != '\0') {
    if (size >= sizeof buf) return false;
    buf[size] = '\0';
  }
  value = buf;
  return true;
}

// Deletes a key that has no subkeys. Returns true on success.
bool Win32Platform::reg_delete_key(Root root, const std::string& key) {
  HKEY base = root_key(root);
  return base != nullptr && RegDeleteKeyA(base, key.c_str()) == ERROR_SUCCESS;
}

// Resolves a CSIDL through the shell; "" when the lookup fails.
std::string Win32Platform::special_folder(int csidl) {
  char buf[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathA(nullptr, buf, csidl, FALSE)) return std::string();
  return buf;
}

// Makes the shell link object, fills it and saves it through IPersistFile.
// Stops at the first failing step and returns its HRESULT.
int32_t Win32Platform::save_link(const LinkSpec& link) {
  if (!com_ready_) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(init)) return init;
    com_ready_ = true;
  }
  IShellLinkA* shell_link = nullptr;
  IPersistFile* file = nullptr;
  wchar_t* wide = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IShellLinkA, reinterpret_cast<void**>(&shell_link));
  if (SUCCEEDED(hr)) hr = shell_link->SetPath(link.target.c_str());
  if (SUCCEEDED(hr) && !link.icon.empty()) hr = shell_link->SetIconLocation(link.icon.c_str(), 0);
  if (SUCCEEDED(hr)) hr = shell_link->SetArguments(link.arguments.c_str());
  if (SUCCEEDED(hr)) hr = shell_link->SetWorkingDirectory(link.workdir.c_str());
  if (SUCCEEDED(hr)) {
    hr = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  }
  if (SUCCEEDED(hr)) {
    int count = MultiByteToWideChar(CP_ACP, 0, link.path.c_str(), -1, nullptr, 0);
    if (count > 0) {
      wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<size_t>(count)));
    }
    if (wide == nullptr ||
        MultiByteToWideChar(CP_ACP, 0, link.path.c_str(), -1, wide, count) != count) {
      hr = E_FAIL;
    }
  }
  if (SUCCEEDED(hr)) hr = file->Save(wide, TRUE);
  std::free(wide);
  if (file != nullptr) file->Release();
  if (shell_link != nullptr) shell_link->Release();
  return hr;
}

// Creates one directory; an existing directory counts as made.
bool Win32Platform::make_directory(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  DWORD attrs = GetFileAttributesA(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Clears FILE_ATTRIBUTE_READONLY; false when the file cannot be reached or
// its attributes cannot be changed.
bool Win32Platform::clear_readonly(const std::string& path) {
  DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  if ((attrs & FILE_ATTRIBUTE_READONLY) == 0) return true;
  attrs &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesA(path.c_str(), attrs) != 0;
}

// Deletes a file: removed, missing (no such file or path) or failed.
Removal Win32Platform::delete_file(const std::string& path) {
  if (DeleteFileA(path.c_str())) return Removal::removed;
  DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Removal::missing;
  return Removal::failed;
}

// Removes an empty directory (or a directory junction). True on success.
bool Win32Platform::remove_directory(const std::string& path) {
  return RemoveDirectoryA(path.c_str()) != 0;
}

// Lists the entries matching pattern; false when there are none.
bool Win32Platform::list_directory(const std::string& pattern,
                                   std::vector<DirEntry>& entries) {
  entries.clear();
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    DirEntry e;
    e.name = data.cFileName;
    e.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.readonly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    e.reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entries.push_back(e);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return true;
}

// Writes one line to standard output and flushes it, so that the lines come
// out in order even before the uninstaller waits for a key.
void Win32Platform::write_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Writes one line to standard error.
void Win32Platform::write_error(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Waits for one character on standard input; EOF when the input is closed.
int Win32Platform::read_char() {
  return std::fgetc(stdin);
}

// Reads an environment variable; false when it is not set.
bool Win32Platform::get_env(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (v == nullptr) {
    value.clear();
    return false;
  }
  value = v;
  return true;
}

// The system's version value: build number in the high word, the high bit
// set on the Windows 9x family.
uint32_t Win32Platform::windows_version() {
  return static_cast<uint32_t>(GetVersion());
}

}  // namespace halcy
