// The documents group: the business papers of a sale (quotes, invoices, purchase orders, order
// acknowledgements, packing lists), listed newest first, counted, and kept up to date.
//
// The recent-documents list names each document for people: "Quote Q-1001", "Purchase Order PO-7", or for
// a kind the list does not know, the kind's own text and the reference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// GetDocumentWithUserRow is a document with the user who created it and the one who rendered its PDF; the
// user fields are NULL when the id names no user.
struct GetDocumentWithUserRow : Document {
  // Nullable whatever the users table itself allows, because a LEFT JOIN without a match supplies
  // NULL for each column of the joined side.
  NullString UserUsername;
  NullString UserFirstName;
  NullString UserLastName;
  NullString UserEmail;
  NullString PdfCreatorUsername;
  NullString PdfCreatorFirstName;
  NullString PdfCreatorLastName;
  NullString PdfCreatorEmail;

  // Hides Document's kFields and extends it: the document columns come first, then four for the
  // creator and four for the PDF's user, as in the SELECT list. The inherited member pointers work
  // on this derived row too. Without this declaration a scan would ask for the document columns
  // alone while the row holds eight more.
  static constexpr auto kFields = std::tuple_cat(
      Document::kFields, std::tuple{
                             Field{"user_username", &GetDocumentWithUserRow::UserUsername},
                             Field{"user_first_name", &GetDocumentWithUserRow::UserFirstName},
                             Field{"user_last_name", &GetDocumentWithUserRow::UserLastName},
                             Field{"user_email", &GetDocumentWithUserRow::UserEmail},
                             Field{"pdf_creator_username", &GetDocumentWithUserRow::PdfCreatorUsername},
                             Field{"pdf_creator_first_name", &GetDocumentWithUserRow::PdfCreatorFirstName},
                             Field{"pdf_creator_last_name", &GetDocumentWithUserRow::PdfCreatorLastName},
                             Field{"pdf_creator_email", &GetDocumentWithUserRow::PdfCreatorEmail},
                         });
};

// GetRecentDocumentsRow names a document for a list: `DisplayName` is its kind in words and its reference,
// computed by the database.
struct GetRecentDocumentsRow {
  std::int32_t ID = 0;
  DocumentsType Type;
  Timestamp Created;
  std::string LumoReference;
  std::string PdfFilename;
  std::int32_t Revision = 0;
  // Null when user_id matches no user; the document stays in the list all the same.
  NullString CreatedByUsername;
  // Kept as the client delivered it, with no conversion to text, so a reader has to deal with the
  // value's own form.
  Untyped DisplayName;

  // Eight fields for the eight selected columns; the last one reads the CASE expression, which is
  // no stored column.
  static constexpr auto kFields = std::tuple{
      Field{"id", &GetRecentDocumentsRow::ID},
      Field{"type", &GetRecentDocumentsRow::Type},
      Field{"created", &GetRecentDocumentsRow::Created},
      Field{"lumo_reference", &GetRecentDocumentsRow::LumoReference},
      Field{"pdf_filename", &GetRecentDocumentsRow::PdfFilename},
      Field{"revision", &GetRecentDocumentsRow::Revision},
      Field{"created_by_username", &GetRecentDocumentsRow::CreatedByUsername},
      Field{"display_name", &GetRecentDocumentsRow::DisplayName},
  };
};

// Holds a value for each column the insert names. The id is not among them, so it is left to the
// database.
struct CreateDocumentParams {
  DocumentsType Type;
  // Sets the document's place in the lists, which sort by this column, newest first.
  // UpdateDocument cannot change it later.
  Timestamp Created;
  std::int32_t UserID = 0;
  std::int32_t DocPageCount = 0;
  std::string LumoReference;
  std::string PdfFilename;
  // Not a nullable type, so the insert sends some moment even for a document that has no PDF yet;
  // the same holds for EmailSentAt.
  Timestamp PdfCreatedAt;
  std::int32_t PdfCreatedByUserID = 0;
  // Null and empty text are stored as different values, here and in BillTo and ShipTo.
  NullString ShippingDetails;
  std::int32_t Revision = 0;
  NullString BillTo;
  NullString ShipTo;
  Timestamp EmailSentAt;
  std::int32_t EmailSentByUserID = 0;

  // Has to follow the column list of CreateDocument. Neighbours of the same type, such as user_id
  // and doc_page_count, would swap their values without a compile error if their order changed.
  static constexpr auto kFields = std::tuple{
      Field{"type", &CreateDocumentParams::Type},
      Field{"created", &CreateDocumentParams::Created},
      Field{"user_id", &CreateDocumentParams::UserID},
      Field{"doc_page_count", &CreateDocumentParams::DocPageCount},
      Field{"lumo_reference", &CreateDocumentParams::LumoReference},
      Field{"pdf_filename", &CreateDocumentParams::PdfFilename},
      Field{"pdf_created_at", &CreateDocumentParams::PdfCreatedAt},
      Field{"pdf_created_by_user_id", &CreateDocumentParams::PdfCreatedByUserID},
      Field{"shipping_details", &CreateDocumentParams::ShippingDetails},
      Field{"revision", &CreateDocumentParams::Revision},
      Field{"bill_to", &CreateDocumentParams::BillTo},
      Field{"ship_to", &CreateDocumentParams::ShipTo},
      Field{"email_sent_at", &CreateDocumentParams::EmailSentAt},
      Field{"email_sent_by_user_id", &CreateDocumentParams::EmailSentByUserID},
  };
};

// UpdateDocumentParams sets every column but `created`, which keeps the moment the document was made.
struct UpdateDocumentParams {
  DocumentsType Type;
  std::int32_t UserID = 0;
  std::int32_t DocPageCount = 0;
  std::string LumoReference;
  std::string PdfFilename;
  // Written on every update, like the other fields: carry over the stored PDF and email values
  // when only something else changes, or they are overwritten.
  Timestamp PdfCreatedAt;
  std::int32_t PdfCreatedByUserID = 0;
  NullString ShippingDetails;
  std::int32_t Revision = 0;
  NullString BillTo;
  NullString ShipTo;
  Timestamp EmailSentAt;
  std::int32_t EmailSentByUserID = 0;
  // Chooses the row and is not itself written.
  std::int32_t ID = 0;

  // Same order as in CreateDocumentParams without created, and with id added at the end for WHERE.
  // A column added to the table needs a place in both tuples and both statements.
  static constexpr auto kFields = std::tuple{
      Field{"type", &UpdateDocumentParams::Type},
      Field{"user_id", &UpdateDocumentParams::UserID},
      Field{"doc_page_count", &UpdateDocumentParams::DocPageCount},
      Field{"lumo_reference", &UpdateDocumentParams::LumoReference},
      Field{"pdf_filename", &UpdateDocumentParams::PdfFilename},
      Field{"pdf_created_at", &UpdateDocumentParams::PdfCreatedAt},
      Field{"pdf_created_by_user_id", &UpdateDocumentParams::PdfCreatedByUserID},
      Field{"shipping_details", &UpdateDocumentParams::ShippingDetails},
      Field{"revision", &UpdateDocumentParams::Revision},
      Field{"bill_to", &UpdateDocumentParams::BillTo},
      Field{"ship_to", &UpdateDocumentParams::ShipTo},
      Field{"email_sent_at", &UpdateDocumentParams::EmailSentAt},
      Field{"email_sent_by_user_id", &UpdateDocumentParams::EmailSentByUserID},
      Field{"id", &UpdateDocumentParams::ID},
  };
};

// Has no fields of its own: Page supplies the values for LIMIT and OFFSET. A member added here
// would not be bound unless kFields were declared anew.
struct ListDocumentsParams : Page {};

// Does not build on Page, but spells out limit and offset after the type, so that one tuple shows
// all three placeholders in order.
struct ListDocumentsByTypeParams {
  DocumentsType Type;
  // Left at zero, this asks for no rows, which gives an empty list.
  std::int32_t Limit = 0;
  std::int32_t Offset = 0;

  static constexpr auto kFields = std::tuple{
      Field{"type", &ListDocumentsByTypeParams::Type},
      Field{"limit", &ListDocumentsByTypeParams::Limit},
      Field{"offset", &ListDocumentsByTypeParams::Offset},
  };
};

// Declares the document operations over an executor it does not hold. The methods are const
// because they change nothing in the object, though several of them change the database.
class DocumentStatements {
 public:
  virtual ~DocumentStatements() = default;

  Result<std::int64_t> CountDocuments(const Context& ctx) const;
  // A type that no document has counts as 0. The value is bound through AppendParam, which prefers
  // the type's own ToParam where there is one.
  Result<std::int64_t> CountDocumentsByType(const Context& ctx, const DocumentsType& type) const;
  // Gives the client's result, not the stored document; reading the row back takes a separate
  // GetDocument.
  Result<ExecResult> CreateDocument(const Context& ctx, const CreateDocumentParams& arg) const;
  platform::Status DeleteDocument(const Context& ctx, std::int32_t id) const;
  // An id that matches nothing gives ErrNoRows, which callers should tell apart from a failed
  // query. GetDocumentWithUser does the same.
  Result<Document> GetDocument(const Context& ctx, std::int32_t id) const;
  Result<GetDocumentWithUserRow> GetDocumentWithUser(const Context& ctx, std::int32_t id) const;
  // Takes only a limit, so it always starts at the newest document; use ListDocuments to page
  // further back.
  Result<std::vector<GetRecentDocumentsRow>> GetRecentDocuments(const Context& ctx, std::int32_t limit) const;
  Result<std::vector<Document>> ListDocuments(const Context& ctx, const ListDocumentsParams& arg) const;
  Result<std::vector<Document>> ListDocumentsByType(const Context& ctx, const ListDocumentsByTypeParams& arg) const;
  // Replaces all columns but id and created, so read the document first when only some of them
  // should change.
  platform::Status UpdateDocument(const Context& ctx, const UpdateDocumentParams& arg) const;

 protected:
  // Returns a non-const reference from a const method, which lets the const operations above run
  // statements.
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCountDocuments;
extern const std::string_view kCountDocumentsByType;
extern const std::string_view kCreateDocument;
extern const std::string_view kDeleteDocument;
extern const std::string_view kGetDocument;
extern const std::string_view kGetDocumentWithUser;
extern const std::string_view kGetRecentDocuments;
extern const std::string_view kListDocuments;
extern const std::string_view kListDocumentsByType;
extern const std::string_view kUpdateDocument;

}  // namespace lumo::db
