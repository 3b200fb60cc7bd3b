// The table records of the sales schema and its two text enumerations.
//
// A record that holds exactly the columns of one table is named after the table in the singular; its
// fields are the columns in table order and `kFields` gives each its JSON key (see db.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "lumo/db/db.h"

namespace lumo::db {

// TextEnum is a text column with a set of admissible members. Any text reads, member or not; anything
// else (NULL included) fails with "unsupported scan type for <Name>: <kind>".
template <class Tag>
struct TextEnum {
  std::string value;

  TextEnum() = default;
  TextEnum(std::string v) : value(std::move(v)) {}
  TextEnum(const char* v) : value(v) {}

  // Scan reads the value that the client delivered for the column.
  Status Scan(const Untyped& v) {
    if (const auto* text = std::get_if<std::string>(&v)) {
      value = *text;
      return {};
    }
    return platform::Fail(std::string("unsupported scan type for ") + std::string(Tag::kName) + ": " +
                          std::string(platform::mysql::TypeName(v)));
  }
  Untyped ToParam() const { return value; }
  friend bool operator==(const TextEnum&, const TextEnum&) = default;
};

struct DocumentsTypeTag {
  static constexpr std::string_view kName = "DocumentsType";
};
struct UsersTypeTag {
  static constexpr std::string_view kName = "UsersType";
};

// DocumentsType is the kind of a document: "quote", "invoice", "purchaseOrder", "orderAck" or "packingList".
using DocumentsType = TextEnum<DocumentsTypeTag>;
inline const DocumentsType DocumentsTypeQuote{"quote"};
inline const DocumentsType DocumentsTypeInvoice{"invoice"};
inline const DocumentsType DocumentsTypePurchaseOrder{"purchaseOrder"};
inline const DocumentsType DocumentsTypeOrderAck{"orderAck"};
inline const DocumentsType DocumentsTypePackingList{"packingList"};

// UsersType is the kind of a user account.
using UsersType = TextEnum<UsersTypeTag>;

// QuoteReminder is one reminder letter sent for a quote; `QuoteID` is the quote's document id.
struct QuoteReminder {
  std::int32_t ID = 0;
  std::int32_t QuoteID = 0;
  std::int32_t ReminderType = 0;
  Timestamp DateSent;
  NullString Username;

  static constexpr auto kFields =
      std::tuple{Field{"id", &QuoteReminder::ID}, Field{"quote_id", &QuoteReminder::QuoteID},
                 Field{"reminder_type", &QuoteReminder::ReminderType}, Field{"date_sent", &QuoteReminder::DateSent},
                 Field{"username", &QuoteReminder::Username}};
};

}  // namespace lumo::db
