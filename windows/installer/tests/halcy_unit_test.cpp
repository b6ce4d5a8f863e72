// Unit tests of Halcy's rules against the in-memory platform.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "halcy.h"

namespace halcy {
namespace {

// Checks Halcy's rules by running whole commands, or single helpers, on a fresh in-memory platform
// and comparing exit status, messages, links, registry and files. The uninstall tests mostly
// install first on the same fake, so the removal works from the values the install really wrote.
// Because install makes only shortcuts and registry values, the program files come from
// add_install_tree. Expected message lists are exact and ordered, so a change of wording or of
// step order fails them.
const char kKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Halcyra";
using Lines = std::vector<std::string>;

// Puts the program name in front, so the first listed argument lands in argv[1], where run looks
// for the command.
int run_args(FakePlatform& p, std::initializer_list<const char*> args) {
  std::vector<const char*> argv{"Halcy.exe"};
  argv.insert(argv.end(), args);
  return run(p, static_cast<int>(argv.size()), argv.data());
}

// An install tree as the console's package leaves it.
void add_install_tree(FakePlatform& p) {
  p.add_dir("C:\\Inst");
  p.add_dir("C:\\Inst\\Console");
  p.add_file("C:\\Inst\\Console\\hycon.jar");
  p.add_file("C:\\Inst\\Console\\hy-console.bat");
  // Read-only, so the tree removal has to clear the attribute before it can delete the file.
  p.add_file("C:\\Inst\\Console\\notes.txt", true);
}

TEST(HalcyRegistry, RootNamesMapByPrefix) {
  // The comparison covers the whole root name and ignores what follows: "HKEY_USERSX" still maps
  // to users, while "HKEY_LOCAL" stops short of a full name and maps to none. Case matters.
  struct Case {
    const char* name;
    Root root;
  } cases[] = {
      {"HKEY_CLASSES_ROOT", Root::classes_root},
      {"HKEY_CURRENT_USER", Root::current_user},
      {"HKEY_LOCAL_MACHINE", Root::local_machine},
      {"HKEY_USERS", Root::users},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE", Root::local_machine},
      {"HKEY_USERSX", Root::users},
      {"HKEY_LOCAL", Root::none},
      {"hkey_local_machine", Root::none},
      {"HKLM", Root::none},
      {"", Root::none},
      {nullptr, Root::none},
  };
  for (const Case& c : cases) {
    // A null name cannot be streamed as text, so the failure message uses a substitute.
    EXPECT_EQ(root_from_name(c.name), c.root) << (c.name ? c.name : "(null)");
  }
}

TEST(HalcyRegistry, UnknownRootDoesNothingAndFails) {
  FakePlatform p;
  EXPECT_FALSE(reg_create(p, "HKEY_BOGUS", "K"));
  EXPECT_FALSE(reg_set(p, "HKEY_BOGUS", "K", "V", "x"));
  EXPECT_EQ(reg_get(p, nullptr, "K", "V"), "");
  EXPECT_FALSE(reg_delete(p, "", "K"));
  // Zero calls shows that the helpers turn the name away themselves, before the platform is asked.
  EXPECT_EQ(p.registry_calls, 0);
  EXPECT_TRUE(p.registry.empty());
}

TEST(HalcyShortcut, LinkNameTakesLnkOnlyWhenMissing) {
  // The search for ".lnk" ignores case and is not limited to the end: the ".Lnk" inside the
  // directory part of "\a.Lnk.d\b" is enough to keep the suffix from being added. Another
  // extension does not count, so "Halcyra.pif" becomes "Halcyra.pif.lnk".
  struct Case {
    const char* link_name;
    const char* saved;
  } cases[] = {
      {"\\Halcyra", "C:\\Desktop\\Halcyra.lnk"},
      {"\\Halcyra.lnk", "C:\\Desktop\\Halcyra.lnk"},
      {"\\Halcyra.LNK", "C:\\Desktop\\Halcyra.LNK"},
      {"\\a.Lnk.d\\b", "C:\\Desktop\\a.Lnk.d\\b"},
      {"\\Halcyra.pif", "C:\\Desktop\\Halcyra.pif.lnk"},
  };
  for (const Case& c : cases) {
    FakePlatform p;
    ShortcutRequest r;
    r.target = "C:\\t.bat";
    r.link_name = c.link_name;
    r.workdir = "C:\\w";
    r.desktop = true;
    // The result is not checked because the case with a subdirectory fails in the fake, where
    // "C:\Desktop\a.Lnk.d" does not exist. The link is logged before that failure, so its path can
    // still be compared.
    make_shortcut(p, r);
    ASSERT_EQ(p.links.size(), 1u) << c.link_name;
    EXPECT_EQ(p.links[0].path, c.saved);
  }
}

TEST(HalcyShortcut, FolderIconAndFailures) {
  FakePlatform p;
  ShortcutRequest folder;
  folder.link_name = "\\Programs\\Halcyra";
  folder.folder = true;
  // This directory must be made first: the link request below saves into it, and the fake refuses
  // a link whose parent is missing.
  EXPECT_GE(make_shortcut(p, folder), 0);
  EXPECT_TRUE(p.files.at("C:\\Start\\Programs\\Halcyra").directory);
  EXPECT_TRUE(p.links.empty());

  ShortcutRequest link;
  link.target = "C:\\t.bat";
  link.link_name = "\\Programs\\Halcyra\\Console";
  link.workdir = "C:\\w";
  link.icon = true;
  EXPECT_GE(make_shortcut(p, link), 0);
  ASSERT_EQ(p.links.size(), 1u);
  EXPECT_EQ(p.links[0].icon, "C:\\w\\halcy-small.bmp");

  // The top bit is set, so the value is negative as an int32_t and counts as a failure. It must
  // come back unchanged, not replaced by fail_result.
  p.link_result = static_cast<int32_t>(0x80070005u);
  EXPECT_EQ(make_shortcut(p, link), p.link_result);

  // An unresolved special folder must not put a link at the drive's root.
  p.folders.erase(folder_start_menu);
  // Forgets the paths of the earlier successful requests, so the final check covers only the two
  // that follow.
  p.touched.clear();
  EXPECT_LT(make_shortcut(p, folder), 0);
  EXPECT_LT(make_shortcut(p, link), 0);
  EXPECT_TRUE(p.touched.empty());
}

TEST(HalcyInstall, ShortcutsThenFiveValues) {
  FakePlatform p;
  EXPECT_EQ(run_args(p, {"install", "C:\\Inst", "0"}), 0);
  EXPECT_TRUE(p.out.empty());
  EXPECT_TRUE(p.err.empty());

  // The desktop link must come first, since its failure has to stop the install before the
  // Start-menu directory and links are made.
  ASSERT_EQ(p.links.size(), 3u);
  const LinkSpec& desk = p.links[0];
  EXPECT_EQ(desk.path, "C:\\Desktop\\Halcyra.lnk");
  EXPECT_EQ(desk.target, "C:\\Inst\\Console\\hy-console.bat");
  EXPECT_EQ(desk.arguments, "");
  EXPECT_EQ(desk.workdir, "C:\\Inst\\Console");
  EXPECT_EQ(desk.icon, "C:\\Inst\\Console\\halcy-small.bmp");
  const LinkSpec& console = p.links[1];
  EXPECT_EQ(console.path, "C:\\Start\\Programs\\Halcyra\\Console.lnk");
  EXPECT_EQ(console.target, desk.target);
  EXPECT_EQ(console.workdir, desk.workdir);
  EXPECT_EQ(console.icon, desk.icon);
  const LinkSpec& un = p.links[2];
  EXPECT_EQ(un.path, "C:\\Start\\Programs\\Halcyra\\Uninstall.lnk");
  // This link points into the directory named by windir, whereas "UninstallString" below names the
  // program in the install directory.
  EXPECT_EQ(un.target, "C:\\WINDOWS\\Halcy.exe");
  EXPECT_EQ(un.arguments, "uninstall");
  EXPECT_EQ(un.workdir, "C:\\WINDOWS");
  EXPECT_EQ(un.icon, "");

  ASSERT_NE(p.key(kKey), nullptr);
  FakePlatform::Values want = {
      {"DisplayName", "Halcyra"},
      {"UninstallString", "C:\\Inst\\Halcy.exe \"uninstall\""},
      {"Path", "C:\\Inst"},
      {"Shortcut", "C:\\Start\\Programs\\Halcyra"},
      {"Menu", "C:\\Desktop\\Halcyra.lnk"},
  };
  // The whole map is compared, so an unexpected extra value fails the test just as a missing one
  // does.
  EXPECT_EQ(*p.key(kKey), want);
}

TEST(HalcyInstall, AnyFlagButZeroRegistersThreeValues) {
  // The flag is matched as a whole text, not as a number: "00" and "0" with a space on either side
  // do not ask for shortcuts, and the last entry is the letter O.
  for (const char* flag : {"1", "00", "", " 0", "0 ", "O"}) {
    FakePlatform p;
    EXPECT_EQ(run_args(p, {"install", "C:\\Inst", flag}), 0) << '"' << flag << '"';
    EXPECT_TRUE(p.links.empty());
    EXPECT_FALSE(p.exists("C:\\Start\\Programs\\Halcyra"));
    ASSERT_NE(p.key(kKey), nullptr);
    FakePlatform::Values want = {
        {"DisplayName", "Halcyra"},
        {"UninstallString", "C:\\Inst\\Halcy.exe \"uninstall\""},
        {"Path", "C:\\Inst"},
    };
    EXPECT_EQ(*p.key(kKey), want);
  }
}

TEST(HalcyInstall, FailedDesktopShortcutStopsEverything) {
  struct Case {
    const char* what;
    bool drop_desktop_folder;
  } cases[] = {{"link save fails", false}, {"desktop folder unresolved", true}};
  for (const Case& c : cases) {
    FakePlatform p;
    if (c.drop_desktop_folder) {
      p.folders.erase(folder_desktop);
    } else {
      p.link_result = static_cast<int32_t>(0x80070005u);
    }
    EXPECT_EQ(run_args(p, {"install", "C:\\Inst", "0"}), 1) << c.what;
    // A failed save is logged once and an unresolved folder is never asked to save, so the count
    // is one or zero. A second link would mean the install went on.
    EXPECT_LE(p.links.size(), 1u) << c.what;
    EXPECT_FALSE(p.exists("C:\\Start\\Programs\\Halcyra")) << c.what;
    // Not even an empty key may be left behind, so the desktop shortcut has to be tried before the
    // key is created.
    EXPECT_TRUE(p.registry.empty()) << c.what;
    EXPECT_TRUE(p.out.empty()) << c.what;
  }
}

// The top bit alone decides the extension. 0x05650004 and 0xC3B60004 share the low word 0x0004, so
// the version number cannot tell them apart; only the second has the high bit set and gets ".pif".
TEST(HalcyInstall, MenuNamesTheFileTheShellMakes) {
  struct Case {
    uint32_t version;
    const char* menu;
  } cases[] = {
      {0x05650004u, "C:\\Desktop\\Halcyra.lnk"},  // NT 4.0, build 1381
      {0x08930005u, "C:\\Desktop\\Halcyra.lnk"},  // 2000, build 2195
      {0x0A280105u, "C:\\Desktop\\Halcyra.lnk"},  // XP, build 2600
      {0x1DB10106u, "C:\\Desktop\\Halcyra.lnk"},  // 7, build 7601
      {0x23F00206u, "C:\\Desktop\\Halcyra.lnk"},  // 8, build 9200
      {0xC0000A04u, "C:\\Desktop\\Halcyra.pif"},  // 98
      {0xC3B60004u, "C:\\Desktop\\Halcyra.pif"},  // 95
  };
  for (const Case& c : cases) {
    FakePlatform p;
    p.version = c.version;
    ASSERT_EQ(run_args(p, {"install", "C:\\Inst", "0"}), 0);
    EXPECT_EQ(p.key(kKey)->at("Menu"), c.menu) << std::hex << c.version;
  }
}

TEST(HalcyInstall, MissingWindirOrStartMenu) {
  // No Windows directory: no uninstaller shortcut, the rest as usual.
  FakePlatform p;
  p.env.clear();
  EXPECT_EQ(run_args(p, {"install", "C:\\Inst", "0"}), 0);
  ASSERT_EQ(p.links.size(), 2u);
  EXPECT_EQ(p.links[1].path, "C:\\Start\\Programs\\Halcyra\\Console.lnk");
  // None of the five values depends on windir, so all are still written.
  EXPECT_EQ(p.key(kKey)->size(), 5u);

  // No Start menu: its shortcuts fail quietly and "Shortcut" is not recorded.
  FakePlatform q;
  q.folders.erase(folder_start_menu);
  // The exit status stays 0, because among the shortcuts only the desktop one can fail the
  // install.
  EXPECT_EQ(run_args(q, {"install", "C:\\Inst", "0"}), 0);
  EXPECT_EQ(q.links.size(), 1u);
  EXPECT_EQ(q.key(kKey)->count("Shortcut"), 0u);
  EXPECT_EQ(q.key(kKey)->at("Menu"), "C:\\Desktop\\Halcyra.lnk");
}

TEST(HalcyCommand, UsageAndUnknownCommands) {
  struct Case {
    std::vector<const char*> args;
    bool usage;
  } cases[] = {
      {{}, true},
      {{"install"}, true},
      {{"install", "C:\\Inst"}, true},
      {{"INSTALL", "C:\\Inst", "0"}, false},
      {{"query"}, false},
      {{"env"}, false},
      {{"Uninstall"}, false},
      {{"-h"}, false},
  };
  for (const Case& c : cases) {
    FakePlatform p;
    // The arguments sit in a vector here, which run_args cannot take, so the command line is built
    // by hand.
    std::vector<const char*> argv{"Halcy.exe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(p, static_cast<int>(argv.size()), argv.data()), 2);
    EXPECT_TRUE(p.out.empty());
    EXPECT_EQ(p.err.size(), c.usage ? 1u : 0u);
    EXPECT_TRUE(p.registry.empty());
    EXPECT_TRUE(p.touched.empty());
  }
}

TEST(HalcyCommand, QueryAndEnv) {
  FakePlatform p;
  EXPECT_EQ(run_args(p, {"Query"}), 1);
  // One empty line is expected, which differs from no output at all.
  EXPECT_EQ(p.out, Lines{""});

  // Flag "1" is enough here, since "UninstallString" is written with or without shortcuts.
  ASSERT_EQ(run_args(p, {"install", "C:\\Inst", "1"}), 0);
  p.out.clear();
  EXPECT_EQ(run_args(p, {"Query"}), 0);
  EXPECT_EQ(p.out, Lines{"C:\\Inst\\Halcy.exe \"uninstall\""});

  p.out.clear();
  EXPECT_EQ(run_args(p, {"Env"}), 0);
  EXPECT_EQ(p.out, Lines{"C:\\WINDOWS"});
  for (bool set_empty : {false, true}) {
    p.out.clear();
    p.env.clear();
    if (set_empty) p.env["windir"] = "";
    EXPECT_EQ(run_args(p, {"Env"}), 1);
    EXPECT_EQ(p.out, Lines{""});
  }
}

TEST(HalcyUninstall, RemovesEverythingWithTheDocumentedLines) {
  FakePlatform p;
  add_install_tree(p);
  p.add_dir("C:\\Inst\\Console\\lib");
  p.add_file("C:\\Inst\\Console\\lib\\a.jar", true);
  ASSERT_EQ(run_args(p, {"install", "C:\\Inst", "0"}), 0);

  EXPECT_EQ(run_args(p, {"uninstall"}), 0);
  // The order is the Start-menu directory, the desktop link, then the install tree. Trying each
  // directory as a file first gives the "removing file" lines. The desktop link is deleted
  // silently, and the directory step then finds nothing, hence its line. The three closing
  // successes are lib, Console and Inst, innermost first. The read-only files leave no line
  // because their attribute can be cleared.
  Lines want = {
      "Problem removing file: C:\\Start\\Programs\\Halcyra",
      "Directory was removed successfully",
      "Problem removing directory: C:\\Desktop\\Halcyra.lnk",
      "Problem removing file: C:\\Inst",
      "Problem removing file: C:\\Inst\\Console",
      "Problem removing file: C:\\Inst\\Console\\lib",
      "Directory was removed successfully",
      "Directory was removed successfully",
      "Directory was removed successfully",
  };
  EXPECT_EQ(p.out, want);
  for (const auto& [path, node] : p.files) {
    // Searching backwards from position 0 can match only at the start, so npos means the path does
    // not begin with this text.
    EXPECT_EQ(path.rfind("C:\\Inst", 0), std::string::npos) << path;
    EXPECT_EQ(path.rfind("C:\\Start\\Programs\\Halcyra", 0), std::string::npos) << path;
  }
  EXPECT_FALSE(p.exists("C:\\Desktop\\Halcyra.lnk"));
  EXPECT_TRUE(p.exists("C:\\Desktop"));
  EXPECT_TRUE(p.exists("C:\\Start\\Programs"));
  EXPECT_TRUE(p.registry.empty());
  EXPECT_EQ(p.input_read, 0u);
}

TEST(HalcyUninstall, RunningConsoleRefusesAndKeepsEverything) {
  for (bool readonly_archive : {false, true}) {
    FakePlatform p;
    add_install_tree(p);
    ASSERT_EQ(run_args(p, {"install", "C:\\Inst", "0"}), 0);
    // A held file exists but cannot be deleted, which is how the uninstall recognises a running
    // console.
    p.files["C:\\Inst\\Console\\hycon.jar"].held = true;
    if (readonly_archive) {
      p.files["C:\\Inst\\Console\\hycon.jar"].readonly = true;
      p.files["C:\\Inst\\Console\\hycon.jar"].attr_locked = true;
    }
    auto files_before = p.files.size();
    // Text after the newline shows that reading stops at Enter: exactly one character may be
    // consumed.
    p.input = "\nmore";

    EXPECT_EQ(run_args(p, {"uninstall"}), 3);
    Lines want = {
        "",
        "THE APPLICATION IS STILL RUNNING !",
        "YOU MUST EXIT THE APPLICATION TO UNINSTALL IT !",
        "Press Enter to exit uninstall...",
    };
    // When the archive's attribute cannot be changed, the error line comes first, and the refusal
    // still follows because the file is there.
    if (readonly_archive) want.insert(want.begin(), "ERROR ! CANNOT UNINSTALL");
    EXPECT_EQ(p.out, want);
    EXPECT_EQ(p.input_read, 1u);
    EXPECT_EQ(p.files.size(), files_before);
    EXPECT_TRUE(p.exists("C:\\Desktop\\Halcyra.lnk"));
    EXPECT_TRUE(p.exists("C:\\Start\\Programs\\Halcyra\\Console.lnk"));
    ASSERT_NE(p.key(kKey), nullptr);
    EXPECT_EQ(p.key(kKey)->size(), 5u);
  }
}

TEST(HalcyUninstall, NoRecordedPathTouchesNoFile) {
  // No key at all, and a key whose "Path" is empty while the shortcut values
  // are still there: neither may send the removal anywhere.
  for (bool with_key : {false, true}) {
    FakePlatform p;
    // An empty "Path" joined with the archive's relative path would point at the root of the
    // drive, where this file stands. The fake does not resolve paths without a drive, so the empty
    // touched list is the stricter check.
    p.add_dir("C:\\Console");
    p.add_file("C:\\Console\\hycon.jar");
    if (with_key) {
      ASSERT_EQ(run_args(p, {"install", "", "0"}), 0);
      // The install itself touched the shortcut paths; only the uninstall is to be judged.
      p.touched.clear();
    }
    EXPECT_EQ(run_args(p, {"uninstall"}), 1);
    EXPECT_EQ(p.out, Lines{"ERROR ! CANNOT UNINSTALL"});
    EXPECT_TRUE(p.touched.empty());
    EXPECT_TRUE(p.exists("C:\\Console\\hycon.jar"));
    EXPECT_EQ(p.input_read, 0u);
    // The key, when there was one, must survive the failed uninstall.
    EXPECT_EQ(p.registry.size(), with_key ? 1u : 0u);
  }
}

TEST(HalcyUninstall, WithoutShortcutsRemovesOnlyTheInstallDirectory) {
  FakePlatform p;
  add_install_tree(p);
  // A bystander on the desktop: with no "Menu" recorded, nothing there may be removed.
  p.add_file("C:\\Desktop\\other.lnk");
  ASSERT_EQ(run_args(p, {"install", "C:\\Inst", "1"}), 0);
  EXPECT_EQ(run_args(p, {"uninstall"}), 0);
  Lines want = {
      "Problem removing file: C:\\Inst",
      "Problem removing file: C:\\Inst\\Console",
      "Directory was removed successfully",
      "Directory was removed successfully",
  };
  EXPECT_EQ(p.out, want);
  EXPECT_FALSE(p.exists("C:\\Inst"));
  EXPECT_TRUE(p.exists("C:\\Desktop\\other.lnk"));
  EXPECT_TRUE(p.registry.empty());
  // The list was not cleared after the install, so this also shows that an install with flag "1"
  // touches no file.
  for (const std::string& path : p.touched) {
    EXPECT_EQ(path.rfind("C:\\Inst", 0), 0u) << path;
  }
}

TEST(HalcyUninstall, MissingArchiveDoesNotBlockTheRemoval) {
  FakePlatform p;
  add_install_tree(p);
  p.files.erase("C:\\Inst\\Console\\hycon.jar");
  ASSERT_EQ(run_args(p, {"install", "C:\\Inst", "1"}), 0);
  EXPECT_EQ(run_args(p, {"uninstall"}), 0);
  ASSERT_FALSE(p.out.empty());
  // This line alone does not mean failure: it is printed for the absent archive, yet the removal
  // goes on and ends with status 0.
  EXPECT_EQ(p.out[0], "ERROR ! CANNOT UNINSTALL");
  EXPECT_EQ(p.out.back(), "Directory was removed successfully");
  EXPECT_FALSE(p.exists("C:\\Inst"));
  EXPECT_TRUE(p.registry.empty());
  EXPECT_EQ(p.input_read, 0u);
}

TEST(HalcyTree, FailuresAreReportedAndJunctionsNotFollowed) {
  FakePlatform p;
  p.add_dir("C:\\T");
  p.add_file("C:\\T\\stuck.txt", true);
  p.files["C:\\T\\stuck.txt"].attr_locked = true;
  p.add_file("C:\\T\\busy.txt");
  p.files["C:\\T\\busy.txt"].held = true;
  p.add_dir("C:\\Data");
  p.add_file("C:\\Data\\precious");
  p.add_dir("C:\\T\\link");
  p.files["C:\\T\\link"].reparse = true;
  p.files["C:\\T\\link"].target = "C:\\Data";

  EXPECT_FALSE(remove_tree(p, "C:\\T"));
  // The listing gives busy.txt, link, stuck.txt, yet the line for link comes after both files, so
  // files are handled before directories. A failed deletion prints the bare path; stuck.txt also
  // gets the attribute line before it. The two files left behind make the last step on "C:\T"
  // fail.
  Lines want = {
      "Problem removing file: C:\\T",
      "C:\\T\\busy.txt",
      "Problem changing file's attr. to write",
      "C:\\T\\stuck.txt",
      "Directory was removed successfully",
      "Problem removing directory: C:\\T",
  };
  EXPECT_EQ(p.out, want);
  EXPECT_FALSE(p.exists("C:\\T\\link"));
  EXPECT_TRUE(p.exists("C:\\Data\\precious"));
  // The trailing backslash lets the junction itself be touched but nothing below it. Had it been
  // walked, "C:\T\link\precious" would be in the list.
  for (const std::string& path : p.touched) {
    EXPECT_EQ(path.rfind("C:\\T\\link\\", 0), std::string::npos) << path;
  }

  // A plain file is gone after step 2.1, although step 3 reports it.
  FakePlatform q;
  q.add_file("C:\\Desktop\\Halcyra.lnk");
  EXPECT_TRUE(remove_tree(q, "C:\\Desktop\\Halcyra.lnk"));
  EXPECT_EQ(q.out, Lines{"Problem removing directory: C:\\Desktop\\Halcyra.lnk"});
  // Nothing there at all: both steps fail.
  q.out.clear();
  EXPECT_FALSE(remove_tree(q, "C:\\Nowhere"));
  EXPECT_EQ(q.out, (Lines{"Problem removing file: C:\\Nowhere",
                          "Problem removing directory: C:\\Nowhere"}));
}

}  // namespace
}  // namespace halcy
