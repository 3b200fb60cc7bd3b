// The table of settings: the readers read exactly its variables, each rule keeps a typo from switching a
// limit off, and the README's table and the package's lumo.env say what the table says.
#include "lumo/settings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace lumo::settings {
namespace {

using ::testing::ElementsAre;

Lookup From(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) {
    const auto it = values.find(std::string(name));
    return it == values.end() ? std::string() : it->second;
  };
}

void ReadAll(const Lookup& env) {
  (void)ReadDatabase(env);
  (void)ReadHttp(env);
  (void)ReadMail(env);
  (void)ReadReminders(env);
}

std::set<std::string> TableNames() {
  std::set<std::string> names;
  for (const Variable& v : Variables()) names.emplace(v.name);
  return names;
}

// A variable read without a row in the table, or a row no reader reads, is a setting that the README and
// lumo.env would not show, or one that they would show in vain.
TEST(Settings, TheReadersReadExactlyTheTable) {
  std::set<std::string> read;
  ReadAll([&read](std::string_view name) {
    read.emplace(name);
    return std::string();
  });
  EXPECT_EQ(read, TableNames());
  EXPECT_EQ(TableNames().size(), Variables().size()) << "a variable is declared twice";
}

TEST(Settings, DefaultsAndRules) {
  const Lookup unset = From({});
  const Database database = *ReadDatabase(unset);
  EXPECT_EQ(database.host, "localhost");
  EXPECT_FALSE(database.tls);
  EXPECT_EQ(database.cancel_grace, std::chrono::milliseconds(250));
  EXPECT_EQ(ReadHttp(unset).min_send_rate, 2048);
  EXPECT_EQ(ReadMail(unset).port, 25);
  EXPECT_THAT(ReadMail(unset).bccs, ElementsAre("quotes-copy@example.com", "sales-archive@example.com"));
  EXPECT_EQ(ReadReminders(unset).catch_up_days, 0);

  // What a text the rule cannot read gives: the default, never a limit switched off.
  EXPECT_EQ(ReadReminders(From({{"REMINDER_DB_CONNECTIONS", "0"}})).connections, 4);
  EXPECT_EQ(ReadReminders(From({{"REMINDER_DB_CONNECTIONS", "65"}})).connections, 4);
  EXPECT_EQ(ReadReminders(From({{"REMINDER_DB_CONNECTIONS", "64"}})).connections, 64);
  EXPECT_EQ(ReadReminders(From({{"REMINDER_LOCK_WAIT", "-5"}})).lock_wait, std::chrono::seconds(10));
  EXPECT_EQ(ReadReminders(From({{"REMINDER_CATCHUP_DAYS", "0"}})).catch_up_days, 0);
  EXPECT_EQ(ReadReminders(From({{"REMINDER_CATCHUP_DAYS", "366"}})).catch_up_days, 0);
  EXPECT_EQ(ReadHttp(From({{"HTTP_MIN_SEND_RATE", "0"}})).min_send_rate, 0);
  EXPECT_EQ(ReadHttp(From({{"HTTP_MIN_SEND_RATE", "00"}})).min_send_rate, 2048);
  EXPECT_EQ(ReadHttp(From({{"STOP_TIMEOUT", "86401"}})).stop_timeout, std::chrono::seconds(30));
  EXPECT_THAT(ReadMail(From({{"SMTP_BCC", " , "}})).bccs,
              ElementsAre("quotes-copy@example.com", "sales-archive@example.com"));
  EXPECT_THAT(ReadMail(From({{"SMTP_BCC", " a@b.example ,c@d.example"}})).bccs,
              ElementsAre("a@b.example", "c@d.example"));

  // A switch read either way would surprise someone: it is an error instead.
  EXPECT_TRUE(ReadDatabase(From({{"DB_TLS", "1"}}))->tls);
  auto yes = ReadDatabase(From({{"DB_TLS", "yes"}}));
  ASSERT_FALSE(yes);
  EXPECT_EQ(yes.error().message(), "DB_TLS is \"yes\": want true or false");
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The README's table: each row names one or more variables, their default (`text` or *(empty)*) and their
// meaning, which starts with the table's one-line meaning.
TEST(Settings, TheReadmeTableSaysWhatTheTableSays) {
  const std::string readme = Slurp("README.md");
  ASSERT_FALSE(readme.empty());
  const std::regex row(R"(\n\| (`[A-Z_]+`(?:, `[A-Z_]+`)*) \| (\*\(empty\)\*|`[^`]*`) \| ([^\n]*) \|)");
  const std::regex name("`([A-Z_]+)`");
  std::set<std::string> documented;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), row); it != std::sregex_iterator(); ++it) {
    const std::string names = (*it)[1];
    const std::string written = (*it)[2];
    const std::string fallback = written == "*(empty)*" ? "" : written.substr(1, written.size() - 2);
    for (auto n = std::sregex_iterator(names.begin(), names.end(), name); n != std::sregex_iterator(); ++n) {
      documented.emplace((*n)[1]);
      for (const Variable& v : Variables()) {
        if (v.name != (*n)[1].str()) continue;
        EXPECT_EQ(fallback, v.fallback) << v.name;
        EXPECT_TRUE((*it)[3].str().starts_with(v.meaning)) << v.name << ": " << (*it)[3];
      }
    }
  }
  EXPECT_EQ(documented, TableNames());
}

// The package's lumo.env shows every setting with its default, commented out.
TEST(Settings, ThePackagesEnvFileShowsEveryDefault) {
  std::istringstream env(Slurp("packaging/lumo.env"));
  std::map<std::string, std::string> shown;
  const std::regex line("#([A-Z_]+)=(.*)");
  for (std::string text; std::getline(env, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) shown.emplace(m[1], m[2]);
  }
  std::map<std::string, std::string> want;
  for (const Variable& v : Variables()) want.emplace(v.name, v.fallback);
  EXPECT_EQ(shown, want);
}

}  // namespace
}  // namespace lumo::settings
