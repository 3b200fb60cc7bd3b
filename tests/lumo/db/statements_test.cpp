// The statement inventory and the shape of the statement texts: every operation of the layer exists once
// with its kind, every text opens with its header line and ends with a line feed, and the records carry
// the JSON keys that their columns give them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "lumo/db/queries.h"

namespace lumo::db {
namespace {

using ::testing::ElementsAre;

// Every operation of the layer and its kind.
const std::map<std::string, std::string> kExpected = {
    {"ArchiveEnquiry", "exec"},
    {"ArchiveUser", "exec"},
    {"CountDocuments", "one"},
    {"CountDocumentsByType", "one"},
    {"CountEnquiries", "one"},
    {"CountEnquiriesByPrinciple", "one"},
    {"CountEnquiriesByPrincipleAndState", "one"},
    {"CountEnquiriesByStatus", "one"},
    {"CreateAddress", "execresult"},
    {"CreateAttachment", "execresult"},
    {"CreateBox", "execresult"},
    {"CreateCountry", "execresult"},
    {"CreateCustomer", "execresult"},
    {"CreateDocument", "execresult"},
    {"CreateEnquiry", "execresult"},
    {"CreateLineItem", "execresult"},
    {"CreatePrinciple", "execresult"},
    {"CreateProduct", "execresult"},
    {"CreatePurchaseOrder", "execresult"},
    {"CreateState", "execresult"},
    {"CreateStatus", "execresult"},
    {"CreateUser", "execresult"},
    {"DeleteAddress", "exec"},
    {"DeleteAttachment", "exec"},
    {"DeleteBox", "exec"},
    {"DeleteCountry", "exec"},
    {"DeleteCustomer", "exec"},
    {"DeleteDocument", "exec"},
    {"DeleteLineItem", "exec"},
    {"DeleteProduct", "exec"},
    {"DeletePurchaseOrder", "exec"},
    {"DeleteState", "exec"},
    {"DeleteStatus", "exec"},
    {"GetAddress", "one"},
    {"GetAllCountries", "many"},
    {"GetAllPrinciples", "many"},
    {"GetAllStates", "many"},
    {"GetAllStatuses", "many"},
    {"GetAllUsers", "many"},
    {"GetAttachment", "one"},
    {"GetBox", "one"},
    {"GetCountry", "one"},
    {"GetCustomer", "one"},
    {"GetCustomerAddresses", "many"},
    {"GetCustomerByABN", "one"},
    {"GetDocument", "one"},
    {"GetDocumentWithUser", "one"},
    {"GetEnquiriesByCustomer", "many"},
    {"GetEnquiriesByUser", "many"},
    {"GetEnquiry", "one"},
    {"GetExpiringSoonQuotes", "many"},
    {"GetExpiringSoonQuotesOnDay", "many"},
    {"GetLineItem", "one"},
    {"GetLineItemsByProduct", "many"},
    {"GetLineItemsTable", "many"},
    {"GetMaxItemNumber", "one"},
    {"GetPrinciple", "one"},
    {"GetPrincipleProducts", "many"},
    {"GetProduct", "one"},
    {"GetProductByItemCode", "one"},
    {"GetProductsByCategory", "many"},
    {"GetPurchaseOrder", "one"},
    {"GetPurchaseOrderByDocumentID", "one"},
    {"GetPurchaseOrderRevisions", "many"},
    {"GetPurchaseOrdersByPrinciple", "many"},
    {"GetQuoteRemindersByType", "many"},
    {"GetQuotesWithoutReminder", "many"},
    {"GetRecentDocuments", "many"},
    {"GetRecentlyExpiredQuotes", "many"},
    {"GetRecentlyExpiredQuotesOnDay", "many"},
    {"GetState", "one"},
    {"GetStatus", "one"},
    {"GetUser", "one"},
    {"GetUserByUsername", "one"},
    {"InsertQuoteReminder", "execresult"},
    {"ListAddresses", "many"},
    {"ListAddressesByCustomer", "many"},
    {"ListArchivedAttachments", "many"},
    {"ListArchivedEnquiries", "many"},
    {"ListAttachments", "many"},
    {"ListAttachmentsByPrinciple", "many"},
    {"ListBoxes", "many"},
    {"ListBoxesByShipment", "many"},
    {"ListCountries", "many"},
    {"ListCustomers", "many"},
    {"ListDocuments", "many"},
    {"ListDocumentsByType", "many"},
    {"ListEnquiries", "many"},
    {"ListLineItems", "many"},
    {"ListLineItemsByDocument", "many"},
    {"ListPrinciples", "many"},
    {"ListProducts", "many"},
    {"ListPurchaseOrders", "many"},
    {"ListStates", "many"},
    {"ListStatuses", "many"},
    {"MarkEnquirySubmitted", "exec"},
    {"SearchCountriesByName", "many"},
    {"SearchCustomersByName", "many"},
    {"SearchEnquiries", "many"},
    {"SearchProductsByTitle", "many"},
    {"SearchPurchaseOrdersByTitle", "many"},
    {"UnarchiveEnquiry", "exec"},
    {"UnarchiveUser", "exec"},
    {"UpdateAddress", "exec"},
    {"UpdateAttachment", "exec"},
    {"UpdateBox", "exec"},
    {"UpdateCountry", "exec"},
    {"UpdateCustomer", "exec"},
    {"UpdateDocument", "exec"},
    {"UpdateEnquiry", "exec"},
    {"UpdateEnquiryStatus", "exec"},
    {"UpdateLineItem", "exec"},
    {"UpdateLineItemPrices", "exec"},
    {"UpdatePrinciple", "exec"},
    {"UpdateProduct", "exec"},
    {"UpdatePurchaseOrder", "exec"},
    {"UpdateState", "exec"},
    {"UpdateStatus", "exec"},
    {"UpdateUser", "exec"},
};

// Reads the name and kind back from each text's header line and compares the resulting map with
// kExpected. Map equality works both ways: a statement that is not listed, one that kExpected does
// not know and one whose kind changed all fail.
TEST(Statements, InventoryIsCompleteWithKinds) {
  std::map<std::string, std::string> found;
  std::map<std::string, int> kinds;
  for (std::string_view text : AllStatements()) {
    // An ASSERT, because the name is cut from offset 9 below, which is the length of this prefix.
    // The line feed checked next guarantees that the search for the header's end has a hit.
    ASSERT_TRUE(text.starts_with("-- name: ")) << text;
    ASSERT_TRUE(text.ends_with("\n")) << text;
    const std::string_view header = text.substr(0, text.find('\n'));
    // The last " :" separates name and kind; the prefix holds ": " instead and does not match. In
    // "-- name: GetBox :one" it stands at 15, so the name is the 15 - 9 = 6 characters from 9 and
    // the kind starts at 17.
    const std::size_t colon = header.rfind(" :");
    ASSERT_NE(colon, std::string_view::npos) << header;
    const std::string name(header.substr(9, colon - 9));
    const std::string kind(header.substr(colon + 2));
    // emplace leaves an existing entry alone, so the map comparison below would not show a name
    // that is listed twice.
    EXPECT_TRUE(found.emplace(name, kind).second) << "listed twice: " << name;
    ++kinds[kind];
  }
  EXPECT_EQ(found, kExpected);
  // 119 statements in all. The totals repeat what kExpected holds, so a new statement needs its
  // entry there and a new total here. The one and many totals are also the number of reads that
  // the statement shapes test expects.
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"one", 26}, {"many", 46}, {"exec", 32}, {"execresult", 15}}));
}

// Whole texts, header and final line feed included: a write with a parameter, a read without one
// and a read with one.
TEST(Statements, TextsAreExact) {
  EXPECT_EQ(kDeleteCustomer, "-- name: DeleteCustomer :exec\nDELETE FROM customers\nWHERE id = ?\n");
  EXPECT_EQ(kCountDocuments, "-- name: CountDocuments :one\nSELECT COUNT(*) FROM documents\n");
  // MAX over no rows is NULL, which COALESCE turns into 0, and an aggregate without GROUP BY
  // returns a row even then. A document without line items therefore gives 0, not an empty result.
  EXPECT_EQ(kGetMaxItemNumber,
            "-- name: GetMaxItemNumber :one\n"
            "SELECT COALESCE(MAX(item_number), 0) AS max_item_number\n"
            "FROM line_items\n"
            "WHERE document_id = ?\n");
}

// `option` is a reserved word: every statement that names the column must quote it.
TEST(Statements, OptionColumnIsAlwaysQuoted) {
  for (std::string_view text : AllStatements()) {
    // Every hit in a text is checked, as the search resumes one character after the last one. It
    // is a plain lower-case substring search, so a longer word that contains option has to meet
    // the same rule.
    for (std::size_t at = text.find("option"); at != std::string_view::npos; at = text.find("option", at + 1)) {
      // At 0 the index at - 1 would wrap around.
      ASSERT_GT(at, 0u);
      EXPECT_EQ(text[at - 1], '`') << text;
      // 6 is the length of "option". Since each text ends with a line feed, as the inventory test
      // checks, this index still lies inside the text.
      EXPECT_EQ(text[at + 6], '`') << text;
    }
  }
}

// ElementsAre compares order as well as content. Order counts because the statement shapes test
// matches a read's keys against the server's columns position by position.
TEST(Statements, RecordsCarryTheirJsonKeys) {
  // A second and third value under the name CONCAT take the suffixes _2 and _3, which keeps the
  // keys of one record distinct.
  EXPECT_THAT(JsonKeys<SearchEnquiriesParams>(), ElementsAre("CONCAT", "CONCAT_2", "CONCAT_3", "limit", "offset"));
  EXPECT_THAT(JsonKeys<SearchCustomersByNameParams>(), ElementsAre("CONCAT", "CONCAT_2", "limit", "offset"));
  EXPECT_THAT(JsonKeys<ListCustomersParams>(), ElementsAre("limit", "offset"));
  EXPECT_THAT(JsonKeys<UpdateAddressParams>(), ElementsAre("name", "address", "city", "state_id", "country_id",
                                                           "customer_id", "type", "postcode", "id"));
  EXPECT_THAT(JsonKeys<GetRecentDocumentsRow>(), ElementsAre("id", "type", "created", "lumo_reference", "pdf_filename",
                                                             "revision", "created_by_username", "display_name"));
  EXPECT_THAT(JsonKeys<GetLineItemsTableRow>().back(), "model_number");
  // For this wide record the last key and the number are pinned, so a column added or dropped
  // anywhere shows in the 22.
  EXPECT_EQ(JsonKeys<GetLineItemsTableRow>().size(), 22u);

  const auto enquiry = JsonKeys<GetEnquiryRow>();
  // The enquiry's own 23 columns come first and 16 more follow, 39 in all. An ASSERT, because
  // index 22 and begin() + 23 below need that many.
  ASSERT_EQ(enquiry.size(), 23u + 16u);
  EXPECT_EQ(enquiry[22], "archived");
  // Round brackets build a vector of the 16 keys between the iterators; braces would build one
  // that holds the two iterators.
  EXPECT_THAT(std::vector(enquiry.begin() + 23, enquiry.end()),
              ElementsAre("user_first_name", "user_last_name", "customer_name", "contact_first_name",
                          "contact_last_name", "contact_email", "contact_mobile", "contact_direct_phone",
                          "contact_phone", "contact_phone_extension", "status_name", "principle_name",
                          "principle_short_name", "state_name", "state_shortform", "country_name"));
  // The same 23 with fewer columns after them, 31 and 36 keys. One more shared column would move
  // all three totals.
  EXPECT_EQ(JsonKeys<SearchEnquiriesRow>().size(), 23u + 8u);
  EXPECT_EQ(JsonKeys<ListEnquiriesRow>().size(), 23u + 13u);
}

}  // namespace
}  // namespace lumo::db
