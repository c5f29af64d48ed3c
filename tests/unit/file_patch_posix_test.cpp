// The patches of a project's changes applied by the real tools: GNU `patch -p1` and `git apply`
// turn a copy of the older tree into the newer one, added, removed and empty files included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/files.h"
#include "platform/name_rules.h"
#include "platform_scratch.h"
#include "run/unified_diff.h"
#include "u16_display.h"

namespace {

// Paths with '/' between their names, and contents.
using Tree = std::map<std::u16string, std::string>;

const Tree kOlder = {
    {u"keep.txt", "same\n"},
    {u"changed.c", "int a;\nint b;\nint c;\nint d;\nint e;\nint f;\nint g;\nint h;\n"},
    {u"nonl.txt", "a\nb"},
    {u"shrink.txt", "x\n"},
    {u"grow.txt", ""},
    {u"src/version.c", "int version = 1;\n"},
    {u"gone-empty.txt", ""},
    {u"sp ace/old name.txt", "old\n"},
};

const Tree kNewer = {
    {u"keep.txt", "same\n"},
    {u"changed.c", "int a;\nint B;\nint c;\nint d;\nint e;\nint f;\nint g;\nint H;\nint i;\n"},
    {u"nonl.txt", "a\nc"},
    {u"shrink.txt", ""},
    {u"grow.txt", "g\n"},
    {u"sp ace/old name.txt", "new\n"},
    {u"NOTES.txt", "n1\nn2\n"},
    {u"src/feature.c", "int f;"},
    {u"src/new/deep.h", "#pragma once\n"},
    {u"empty-new.txt", ""},
    {u"dir with space/\u00e9t\u00e9 x.txt", "u\n"},
    {u"q\"uote.txt", "q\n"},
    {u"t\tab\\.txt", "t\n"},
};

void Write(const std::filesystem::path& root, const Tree& tree) {
  for (const auto& [path, content] : tree) {
    const std::filesystem::path file = root / std::filesystem::path(path);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
}

Tree Read(const std::filesystem::path& root) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      tree[entry.path().lexically_relative(root).generic_u16string()] = ReadNative(entry.path());
  }
  return tree;
}

// The changes from kOlder to kNewer as /diff prints them: a line that names
// each, then its patch.
std::string Changes() {
  std::map<std::u16string, ChangeKind> changes;
  for (const auto& [path, content] : kOlder) {
    const auto newer = kNewer.find(path);
    if (newer == kNewer.end()) {
      changes[path] = ChangeKind::Removed;
    } else if (newer->second != content) {
      changes[path] = ChangeKind::Changed;
    }
  }
  for (const auto& [path, content] : kNewer)
    if (kOlder.count(path) == 0) changes[path] = ChangeKind::Added;
  std::string out;
  for (const auto& [path, kind] : changes) {
    // In the layer's form a backslash, a quote or a colon within a name is
    // mapped, and the separator is a backslash.
    const std::u16string layerPath = platform::PathFromTyped(path);
    const auto older = kOlder.find(path);
    const auto newer = kNewer.find(path);
    const std::string patch =
        FilePatch(kind, layerPath, older == kOlder.end() ? std::string() : older->second,
                  newer == kNewer.end() ? std::string() : newer->second);
    EXPECT_FALSE(patch.empty()) << ShowText(path);
    out += kind == ChangeKind::Added ? "+ " : kind == ChangeKind::Removed ? "- " : "M ";
    out += std::filesystem::path(path).string() + "\n" + patch;
  }
  return out;
}

void ExpectTree(const Tree& actual, const Tree& expected) {
  for (const auto& [path, content] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) {
      ADD_FAILURE() << ShowText(path) << " is missing";
    } else {
      EXPECT_EQ(found->second, content) << ShowText(path);
    }
  }
  for (const auto& [path, content] : actual)
    EXPECT_EQ(expected.count(path), 1u) << ShowText(path) << " is left over";
}

class FilePatchToolsTest : public ::testing::Test {
 protected:
  // Applies the changes with `command` in a copy of the older tree and
  // checks that the newer one results. Skipped where the tool is missing.
  void ApplyWith(const std::string& tool, const std::string& command) {
    if (std::system((tool + " --version >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << tool << " is not installed";
    const std::filesystem::path tree = scratch.NativeRoot() / "tree";
    const std::filesystem::path patch = scratch.NativeRoot() / "changes.patch";
    Write(tree, kOlder);
    std::ofstream(patch, std::ios::binary) << Changes();
    const std::string run =
        "cd '" + tree.string() + "' && " + command + " '" + patch.string() + "' </dev/null";
    ASSERT_EQ(std::system(run.c_str()), 0) << run << "\n" << ReadNative(patch);
    ExpectTree(Read(tree), kNewer);
  }

  ScratchFolder scratch;
};

TEST_F(FilePatchToolsTest, GnuPatchRebuildsTheNewerTree) {
  ApplyWith("patch", "patch -p1 --batch --silent -i");
}

TEST_F(FilePatchToolsTest, GitApplyRebuildsTheNewerTree) { ApplyWith("git", "git apply -p1"); }

}  // namespace
