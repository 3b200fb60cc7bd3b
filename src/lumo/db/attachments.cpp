/*
 * Sends the statements for the attachments table, each method joining one text to the helper that
 * fits its outcome and returning what that helper returns. Rows are never removed here: the
 * archived flag moves from 0 to 1, and the list queries filter on it. The database server's clock
 * sets created and modified, so callers pass no times. Every read selects the same eleven columns,
 * as all of them fill an Attachment.
 */
#include "lumo/db/attachments.h"

namespace lumo::db {

// Ten columns but seven marks: both times and the archived flag are set in the text. NOW() yields
// one time for the whole statement, so a new row has created equal to modified.
const std::string_view kCreateAttachment =
    "-- name: CreateAttachment :execresult\n"
    "INSERT INTO attachments (\n"
    "    principle_id, created, modified, name, filename, file, type, size, description, archived\n"
    ") VALUES (\n"
    "    ?, NOW(), NOW(), ?, ?, ?, ?, ?, ?, 0\n"
    ")\n";

// There is no test of archived, so deleting an attachment a second time stamps modified again. No
// statement in this group sets the flag back to 0.
const std::string_view kDeleteAttachment =
    "-- name: DeleteAttachment :exec\n"
    "UPDATE attachments\n"
    "SET archived = 1, modified = NOW()\n"
    "WHERE id = ?\n";

const std::string_view kGetAttachment =
    "-- name: GetAttachment :one\n"
    "SELECT id, principle_id, created, modified, name, filename, file, type, size, description, archived\n"
    "FROM attachments\n"
    "WHERE id = ?\n";

const std::string_view kListAttachments =
    "-- name: ListAttachments :many\n"
    "SELECT id, principle_id, created, modified, name, filename, file, type, size, description, archived\n"
    "FROM attachments\n"
    "WHERE archived = 0\n"
    "ORDER BY created DESC\n"
    "LIMIT ? OFFSET ?\n";

// Sorted by creation, not by when the attachment was archived. With a limit of 20 and an offset of
// 40, the rows returned are the 41st to the 60th newest.
const std::string_view kListArchivedAttachments =
    "-- name: ListArchivedAttachments :many\n"
    "SELECT id, principle_id, created, modified, name, filename, file, type, size, description, archived\n"
    "FROM attachments\n"
    "WHERE archived = 1\n"
    "ORDER BY created DESC\n"
    "LIMIT ? OFFSET ?\n";

// Has no LIMIT, so the result grows with the number of live attachments the principle has.
const std::string_view kListAttachmentsByPrinciple =
    "-- name: ListAttachmentsByPrinciple :many\n"
    "SELECT id, principle_id, created, modified, name, filename, file, type, size, description, archived\n"
    "FROM attachments\n"
    "WHERE principle_id = ? AND archived = 0\n"
    "ORDER BY created DESC\n";

// Matches on id alone, so an archived attachment can be renamed as well.
const std::string_view kUpdateAttachment =
    "-- name: UpdateAttachment :exec\n"
    "UPDATE attachments\n"
    "SET name = ?, description = ?, modified = NOW()\n"
    "WHERE id = ?\n";

Result<ExecResult> AttachmentStatements::CreateAttachment(const Context& ctx, const CreateAttachmentParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateAttachment, arg);
}

platform::Status AttachmentStatements::DeleteAttachment(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kDeleteAttachment, id);
}

Result<Attachment> AttachmentStatements::GetAttachment(const Context& ctx, std::int32_t id) const {
  return QueryOne<Attachment>(db(), ctx, kGetAttachment, id);
}

Result<std::vector<Attachment>> AttachmentStatements::ListAttachments(const Context& ctx,
                                                                      const ListAttachmentsParams& arg) const {
  return QueryMany<Attachment>(db(), ctx, kListAttachments, arg);
}

Result<std::vector<Attachment>> AttachmentStatements::ListArchivedAttachments(
    const Context& ctx, const ListArchivedAttachmentsParams& arg) const {
  return QueryMany<Attachment>(db(), ctx, kListArchivedAttachments, arg);
}

Result<std::vector<Attachment>> AttachmentStatements::ListAttachmentsByPrinciple(const Context& ctx,
                                                                                 std::int32_t principleID) const {
  return QueryMany<Attachment>(db(), ctx, kListAttachmentsByPrinciple, principleID);
}

platform::Status AttachmentStatements::UpdateAttachment(const Context& ctx, const UpdateAttachmentParams& arg) const {
  return Exec(db(), ctx, kUpdateAttachment, arg);
}

}  // namespace lumo::db
