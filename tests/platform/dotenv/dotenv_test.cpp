/*
 * Checks the dotenv parser on text alone, then the loader that applies a parsed file to the
 * process environment, then the lookup with a default. The parser tests compare entries or exact
 * error texts and touch no environment. The loader tests share a fixture that clears a fixed set
 * of variables and gives them a temporary directory, since a variable left over from elsewhere
 * would change what loading does. The tests together fix the precedence: a variable already set
 * beats the file, and references inside the file see only the file.
 */
#include "platform/dotenv/dotenv.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace platform::dotenv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

struct Case {
  const char* name;
  const char* text;
  std::optional<Entries> want;  // nullopt: the text is malformed
};

// Differs from Entries{}, which the empty file row expects: a text without statements parses well
// and yields no entries.
const std::optional<Entries> kMalformed;

const Case kCases[] = {
    // Statements, separators and keys.
    {"equals and colon", "A=1\nB: 2\nC:3", Entries{{"A", "1"}, {"B", "2"}, {"C", "3"}}},
    {"blanks around key, separator and value", "  A \t=  1  \n", Entries{{"A", "1"}}},
    {"key charset", "a.b_C9=x", Entries{{"a.b_C9", "x"}}},
    {"export prefix", "export A=1\nexport\tB=2", Entries{{"A", "1"}, {"B", "2"}}},
    {"export as the key", "export=1\nexport = 2\nexportC=3", Entries{{"export", "2"}, {"exportC", "3"}}},
    {"comments and blank lines", "# top\n\n   # indented\n\t\nA=1\n\n# end", Entries{{"A", "1"}}},
    {"empty values", "A=\nB=   \nC=2", Entries{{"A", ""}, {"B", ""}, {"C", "2"}}},
    {"later statement wins in first place", "A=1\nB=2\nA=3", Entries{{"A", "3"}, {"B", "2"}}},
    {"trailing key without separator at end of text", "A=1\nTAIL", Entries{{"A", "1"}}},
    {"empty file", "", Entries{}},

    // Malformed statements.
    {"line without separator before further lines", "NOSEP\nA=1", kMalformed},
    {"line without separator ending in a line feed", "A=1\nNOSEP\n", kMalformed},
    {"blank inside a key", "A B=1", kMalformed},
    {"dash in a key", "A-B=1", kMalformed},
    {"non-ASCII letter in a key", "K\xc3\xa9=1", kMalformed},
    {"missing key", "=1", kMalformed},
    {"export followed by a line feed", "export\nA=1", kMalformed},

    // Unquoted values.
    {"trailing comment", "A=b # c", Entries{{"A", "b"}}},
    {"tab before comment", "A=b\t#c", Entries{{"A", "b"}}},
    {"hash without blank is kept", "A=b#c", Entries{{"A", "b#c"}}},
    {"cut at the last blank-hash", "A=b # c # d", Entries{{"A", "b # c"}}},
    {"comment right after the separator blanks", "A= #c\nB=#c", Entries{{"A", ""}, {"B", "#c"}}},
    {"inner blanks kept", "A= one  two ", Entries{{"A", "one  two"}}},
    {"backslashes kept except before dollar", "A=c:\\dir\\n \\$X", Entries{{"A", "c:\\dir\\n $X"}}},
    {"quotes inside an unquoted value", "A=it's \"x\"", Entries{{"A", "it's \"x\""}}},

    // Single-quoted values.
    {"single quotes are literal", "B=x\nA='$B ${B} \\n # no comment'",
     Entries{{"B", "x"}, {"A", "$B ${B} \\n # no comment"}}},
    {"single quotes span lines", "A='l1\nl2'\nB=2", Entries{{"A", "l1\nl2"}, {"B", "2"}}},
    {"escaped single quote does not close", "A='it\\'s'", Entries{{"A", "it\\'s"}}},
    {"rest of the line after the closing quote", "A='x' # c\nB='y'z\nC=3", Entries{{"A", "x"}, {"B", "y"}, {"C", "3"}}},
    {"unclosed single quote", "A='x\nB=2", kMalformed},
    {"single quote closed only by an escaped quote", "A='x\\'", kMalformed},

    // Double-quoted values.
    {"double-quote escapes",
     R"(A="l1\nl2\r\t\"q\"\\")"
     "\"",
     Entries{{"A", "l1\nl2\rt\"q\"\\\""}}},
    {"double quotes span lines", "A=\"l1\nl2\"", Entries{{"A", "l1\nl2"}}},
    {"double quotes keep blanks and hashes", "A=\"  x # y  \"", Entries{{"A", "  x # y  "}}},
    {"double quotes expand", "B=x\nA=\"${B}y $B\"", Entries{{"B", "x"}, {"A", "xy x"}}},
    {"escaped dollar in double quotes", "B=x\nA=\"\\$B\"", Entries{{"B", "x"}, {"A", "$B"}}},
    {"unclosed double quote", "A=\"x", kMalformed},
    {"double quote closed only by an escaped quote", "A=\"x\\\"\nB=1", kMalformed},

    // Expansion.
    {"braced and bare references", "B=x\nA=$B-${B}-$B_", Entries{{"B", "x"}, {"A", "x-x-"}}},
    {"references end at a non-name character", "B=x\nA=$B.c/${B}d", Entries{{"B", "x"}, {"A", "x.c/xd"}}},
    {"only earlier statements count", "A=$B\nB=x", Entries{{"A", ""}, {"B", "x"}}},
    {"self reference sees the earlier value", "A=1\nA=$A$A", Entries{{"A", "11"}}},
    {"process environment is not consulted", "A=${PATH}$HOME", Entries{{"A", ""}}},
    {"not references", "A=$ $b ${b} ${B ${}", Entries{{"A", "$ $b ${b} ${B ${}"}}},
    {"escaped references", "B=x\nA=\\$B \\${B}", Entries{{"B", "x"}, {"A", "$B ${B}"}}},

    // Line ends.
    {"CRLF counts as LF", "A=1\r\nB='x\r\ny'\r\n# c\r\nC=\"p\r\nq\"\r\n",
     Entries{{"A", "1"}, {"B", "x\ny"}, {"C", "p\nq"}}},
    {"CRLF line without separator", "NOSEP\r\nA=1\r\n", kMalformed},
};

TEST(ParseDotenvTest, Grammar) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = ParseDotenv(c.text);
    if (!c.want) {
      // The streamed text is evaluated only when the expectation fails, that is when got holds
      // entries, so dereferencing it here is valid.
      EXPECT_FALSE(got.has_value()) << "parsed as " << ::testing::PrintToString(*got);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, *c.want);
  }
}

TEST(ParseDotenvTest, MalformedErrorNamesTheLine) {
  const auto got = ParseDotenv("A=1\n# comment\nB='open\nC=2");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "line 3: single quote never closed");

  const auto no_sep = ParseDotenv("A=1\r\nNOSEP\r\nB=2");
  ASSERT_FALSE(no_sep.has_value());
  EXPECT_EQ(no_sep.error().message(), "line 2: line feed before the separator");
}

// What references add is capped per value (64 KiB) and per file (1 MiB), so that neither a value that
// doubles itself line after line nor many lines that each repeat a long value can exhaust memory or time;
// past either cap the file counts as malformed. Literal text counts against neither.
TEST(ParseDotenvTest, ExpansionIsCappedPerValueAndPerFile) {
  std::string bomb = "PORT=9090\nA0=xxxxxxxx\n";  // each line repeats the one before eight times
  for (int i = 1; i <= 10; ++i) {
    bomb += fmt::format("A{}=\"", i);
    for (int r = 0; r < 8; ++r) bomb += fmt::format("$A{}", i - 1);
    bomb += "\"\n";
  }
  const std::string half(32 * 1024, 'x');
  const std::string full(64 * 1024, 'x');
  std::string many = "A=" + full + "\n";
  for (int i = 1; i <= 17; ++i) many += fmt::format("K{}=$A\n", i);
  const struct {
    std::string name;
    std::string text;
    std::string error;  // empty: loads
  } cases[] = {
      {"doubling", bomb, "line 7: references in a value expand to more than 65536 bytes"},
      {"at the value cap", "H=" + half + "\nFULL=${H}$H\n", ""},
      {"past the value cap", "H=" + half + "\nY=y\nOVER=${H}${H}$Y\n",
       "line 3: references in a value expand to more than 65536 bytes"},
      {"long literal", "CERT=\"" + full + full + "\"\nS=s\nKEY=$S" + full + "\n", ""},
      {"many repeats", many, "line 18: references in the file expand to more than 1048576 bytes"},
      {"at the file cap", many.substr(0, many.find("K17=")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ParseDotenv(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// Loading touches the real process environment; every key here is private to this test.
class LoadDotenvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading leaves a variable alone once it is set, even to an empty text, so an inherited value
    // would hide what the file supplies.
    for (const char* key : kKeys) ::unsetenv(key);
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("lumo_dotenv_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    for (const char* key : kKeys) ::unsetenv(key);
    std::filesystem::remove_all(dir_);
  }

  // Writes to the same .env path on each call, replacing the earlier content, so a test must
  // finish with one file before writing the next.
  std::string WriteFile(const std::string& text) {
    const std::string path = (dir_ / ".env").string();
    // Binary mode keeps line ends as given, and the temporary stream closes at the end of this
    // statement, so the content is on file before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Tells an unset variable (nullopt) from one set to an empty text, a difference GetEnv hides.
  // The value is copied because a later setenv or unsetenv may invalidate the pointer.
  static std::optional<std::string> Env(const char* key) {
    const char* v = std::getenv(key);
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
  }

  // A variable that a test of this fixture loads or sets must be listed here, or it outlives the
  // test.
  static constexpr const char* kKeys[] = {"LUMO_T_UNSET", "LUMO_T_EMPTY", "LUMO_T_SET", "LUMO_T_REF"};
  std::filesystem::path dir_;
};

TEST_F(LoadDotenvTest, EnvironmentWinsOverTheFile) {
  ::setenv("LUMO_T_EMPTY", "", 1);
  ::setenv("LUMO_T_SET", "8081", 1);
  const std::string path =
      WriteFile("LUMO_T_UNSET=9090\nLUMO_T_EMPTY=db.example\nLUMO_T_SET=9090\nLUMO_T_REF=\"${LUMO_T_SET}\"\n");

  ASSERT_TRUE(LoadDotenv(path).has_value());

  EXPECT_EQ(Env("LUMO_T_UNSET"), "9090");
  EXPECT_EQ(Env("LUMO_T_EMPTY"), "");
  EXPECT_EQ(Env("LUMO_T_SET"), "8081");
  // The file's own LUMO_T_SET, not the environment's, is what a later reference sees.
  EXPECT_EQ(Env("LUMO_T_REF"), "9090");
  // The empty variable kept db.example out, yet GetEnv treats it like an unset one and returns the
  // caller's default.
  EXPECT_EQ(GetEnv("LUMO_T_EMPTY", "localhost"), "localhost");
}

TEST_F(LoadDotenvTest, MalformedFileAppliesNothing) {
  // The first line is valid by itself; it must stay unapplied because the second fails.
  const std::string path = WriteFile("LUMO_T_UNSET=1\nLUMO_T_SET='never closed\n");
  const Status got = LoadDotenv(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), HasSubstr(path + ": line 2:"));
  EXPECT_EQ(Env("LUMO_T_UNSET"), std::nullopt);
  EXPECT_EQ(Env("LUMO_T_SET"), std::nullopt);

  // A file past 1 MiB is refused before it is parsed, however well-formed.
  const std::string large = WriteFile("LUMO_T_UNSET=1\n# " + std::string(1024 * 1024, 'x') + "\n");
  // The text is 1048594 bytes long, nearly all of it one comment line, so size is the only ground
  // for refusing it.
  const Status too_large = LoadDotenv(large);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().message(), large + " is larger than 1048576 bytes");
  EXPECT_EQ(Env("LUMO_T_UNSET"), std::nullopt);
}

TEST_F(LoadDotenvTest, UnreadableFileIsAnError) {
  const Status missing = LoadDotenv((dir_ / "absent.env").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message(), HasSubstr("No such file or directory"));

  // On Linux a directory can be opened for reading and fail only at the read, so this covers a
  // different failure from the absent file.
  const Status directory = LoadDotenv(dir_.string());
  ASSERT_FALSE(directory.has_value());
  EXPECT_THAT(directory.error().message(), HasSubstr("Is a directory"));
}

TEST(GetEnvTest, DefaultForUnsetAndEmpty) {
  ::unsetenv("LUMO_T_GETENV");
  EXPECT_EQ(GetEnv("LUMO_T_GETENV", "d"), "d");
  ::setenv("LUMO_T_GETENV", "", 1);
  EXPECT_EQ(GetEnv("LUMO_T_GETENV", "d"), "d");
  ::setenv("LUMO_T_GETENV", " v ", 1);
  // Blanks count as content and come back untrimmed.
  EXPECT_EQ(GetEnv("LUMO_T_GETENV", "d"), " v ");
  ::unsetenv("LUMO_T_GETENV");
}

}  // namespace
}  // namespace platform::dotenv
