/*
 * Keeps the document records: creates, rewrites, deletes and counts them, and reads them singly,
 * in pages or as a short list made for display. The plain reads fill Document, while the two reads
 * that join users have row records of their own. In each case the SELECT list and the record's
 * kFields must agree in number and order, because scanning goes by position and ignores column
 * names. The methods keep no state; they choose a statement and a result type, and the db.h
 * helpers do the binding, running and counting.
 */
#include "lumo/db/documents.h"

namespace lumo::db {

// COUNT(*) yields one row even for an empty table, so the answer is then 0 and not ErrNoRows.
const std::string_view kCountDocuments =
    "-- name: CountDocuments :one\n"
    "SELECT COUNT(*) FROM documents\n";

const std::string_view kCountDocumentsByType =
    "-- name: CountDocumentsByType :one\n"
    "SELECT COUNT(*) FROM documents\n"
    "WHERE type = ?\n";

// Fourteen columns and fourteen placeholders, in the field order of CreateDocumentParams. The
// creation time is the caller's second value, unlike customers, where the server's NOW() supplies
// it.
const std::string_view kCreateDocument =
    "-- name: CreateDocument :execresult\n"
    "INSERT INTO documents (\n"
    "    type, created, user_id, doc_page_count, lumo_reference, pdf_filename, pdf_created_at,\n"
    "    pdf_created_by_user_id, shipping_details, revision, bill_to, ship_to, email_sent_at, email_sent_by_user_id\n"
    ") VALUES (\n"
    "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?\n"
    ")\n";

const std::string_view kDeleteDocument =
    "-- name: DeleteDocument :exec\n"
    "DELETE FROM documents\n"
    "WHERE id = ?\n";

// This column list appears again in ListDocuments and ListDocumentsByType, and with the d. prefix
// at the head of GetDocumentWithUser. A change to Document::kFields has to reach all four.
const std::string_view kGetDocument =
    "-- name: GetDocument :one\n"
    "SELECT id, type, created, user_id, doc_page_count, lumo_reference, pdf_filename, pdf_created_at,\n"
    "       pdf_created_by_user_id, shipping_details, revision, bill_to, ship_to, email_sent_at,\n"
    "       email_sent_by_user_id\n"
    "FROM documents\n"
    "WHERE id = ?\n";

// The users table is joined twice, as u for user_id and as pu for pdf_created_by_user_id, so one
// person may fill both sets of columns. LEFT JOIN keeps the document when either id matches
// nobody; an inner join would turn that case into ErrNoRows.
const std::string_view kGetDocumentWithUser =
    "-- name: GetDocumentWithUser :one\n"
    "SELECT d.id, d.type, d.created, d.user_id, d.doc_page_count, d.lumo_reference, d.pdf_filename, d.pdf_created_at,\n"
    "       d.pdf_created_by_user_id, d.shipping_details, d.revision, d.bill_to, d.ship_to, d.email_sent_at,\n"
    "       d.email_sent_by_user_id,\n"
    "       u.username AS user_username, u.first_name AS user_first_name, u.last_name AS user_last_name,\n"
    "       u.email AS user_email,\n"
    "       pu.username AS pdf_creator_username, pu.first_name AS pdf_creator_first_name,\n"
    "       pu.last_name AS pdf_creator_last_name, pu.email AS pdf_creator_email\n"
    "FROM documents d\n"
    "LEFT JOIN users u ON u.id = d.user_id\n"
    "LEFT JOIN users pu ON pu.id = d.pdf_created_by_user_id\n"
    "WHERE d.id = ?\n";

// CASE compares the type with each text in turn: 'orderAck' with reference OA-12 gives "Order Ack
// OA-12", while a type outside the five, say 'memo' with M-3, falls to ELSE and gives "memo M-3".
// A new type thus still shows up, under its raw text, until it gets a branch.
const std::string_view kGetRecentDocuments =
    "-- name: GetRecentDocuments :many\n"
    "SELECT d.id, d.type, d.created, d.lumo_reference, d.pdf_filename, d.revision,\n"
    "       u.username AS created_by_username,\n"
    "       CASE d.type\n"
    "           WHEN 'quote' THEN CONCAT('Quote ', d.lumo_reference)\n"
    "           WHEN 'invoice' THEN CONCAT('Invoice ', d.lumo_reference)\n"
    "           WHEN 'purchaseOrder' THEN CONCAT('Purchase Order ', d.lumo_reference)\n"
    "           WHEN 'orderAck' THEN CONCAT('Order Ack ', d.lumo_reference)\n"
    "           WHEN 'packingList' THEN CONCAT('Packing List ', d.lumo_reference)\n"
    "           ELSE CONCAT(d.type, ' ', d.lumo_reference)\n"
    "       END AS display_name\n"
    "FROM documents d\n"
    "LEFT JOIN users u ON u.id = d.user_id\n"
    "ORDER BY d.created DESC\n"
    "LIMIT ?\n";

const std::string_view kListDocuments =
    "-- name: ListDocuments :many\n"
    "SELECT id, type, created, user_id, doc_page_count, lumo_reference, pdf_filename, pdf_created_at,\n"
    "       pdf_created_by_user_id, shipping_details, revision, bill_to, ship_to, email_sent_at,\n"
    "       email_sent_by_user_id\n"
    "FROM documents\n"
    "ORDER BY created DESC\n"
    "LIMIT ? OFFSET ?\n";

// The filter applies before the page is cut, so OFFSET counts documents of this type only: limit
// 10 with offset 20 skips its twenty newest and gives the next ten.
const std::string_view kListDocumentsByType =
    "-- name: ListDocumentsByType :many\n"
    "SELECT id, type, created, user_id, doc_page_count, lumo_reference, pdf_filename, pdf_created_at,\n"
    "       pdf_created_by_user_id, shipping_details, revision, bill_to, ship_to, email_sent_at,\n"
    "       email_sent_by_user_id\n"
    "FROM documents\n"
    "WHERE type = ?\n"
    "ORDER BY created DESC\n"
    "LIMIT ? OFFSET ?\n";

const std::string_view kUpdateDocument =
    "-- name: UpdateDocument :exec\n"
    "UPDATE documents\n"
    "SET type = ?, user_id = ?, doc_page_count = ?, lumo_reference = ?, pdf_filename = ?, pdf_created_at = ?,\n"
    "    pdf_created_by_user_id = ?, shipping_details = ?, revision = ?, bill_to = ?, ship_to = ?, email_sent_at = ?,\n"
    "    email_sent_by_user_id = ?\n"
    "WHERE id = ?\n";

// With no parameters, Bind gives an empty list. The integer has no kFields, so ScanInto reads the
// one column straight into it.
Result<std::int64_t> DocumentStatements::CountDocuments(const Context& ctx) const {
  return QueryOne<std::int64_t>(db(), ctx, kCountDocuments);
}

Result<std::int64_t> DocumentStatements::CountDocumentsByType(const Context& ctx, const DocumentsType& type) const {
  return QueryOne<std::int64_t>(db(), ctx, kCountDocumentsByType, type);
}

Result<ExecResult> DocumentStatements::CreateDocument(const Context& ctx, const CreateDocumentParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateDocument, arg);
}

platform::Status DocumentStatements::DeleteDocument(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeleteDocument, id);
}

Result<Document> DocumentStatements::GetDocument(const Context& ctx, std::int32_t id) const {
  return QueryOne<Document>(db(), ctx, kGetDocument, id);
}

Result<GetDocumentWithUserRow> DocumentStatements::GetDocumentWithUser(const Context& ctx, std::int32_t id) const {
  return QueryOne<GetDocumentWithUserRow>(db(), ctx, kGetDocumentWithUser, id);
}

Result<std::vector<GetRecentDocumentsRow>> DocumentStatements::GetRecentDocuments(const Context& ctx,
                                                                                  std::int32_t limit) const {
  return QueryMany<GetRecentDocumentsRow>(db(), ctx, kGetRecentDocuments, limit);
}

// A page beyond the last document is an empty list, not an error, since ReadMany then simply finds
// no row to read.
Result<std::vector<Document>> DocumentStatements::ListDocuments(const Context& ctx,
                                                                const ListDocumentsParams& arg) const {
  return QueryMany<Document>(db(), ctx, kListDocuments, arg);
}

Result<std::vector<Document>> DocumentStatements::ListDocumentsByType(const Context& ctx,
                                                                      const ListDocumentsByTypeParams& arg) const {
  return QueryMany<Document>(db(), ctx, kListDocumentsByType, arg);
}

// Thirteen values fill SET and the fourteenth, the id, picks the row; an id that matches nothing
// still gives success.
platform::Status DocumentStatements::UpdateDocument(const Context& ctx, const UpdateDocumentParams& arg) const {
  return Exec(db(), ctx, kUpdateDocument, arg);
}

}  // namespace lumo::db
