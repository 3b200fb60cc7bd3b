// The attachments group: files kept for principles. Deleting an attachment archives it (and stamps
// `modified`); the lists show live attachments only, except ListArchivedAttachments, and GetAttachment
// reads either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

struct CreateAttachmentParams {
  std::int32_t PrincipleID = 0;
  std::string Name;
  std::string Filename;
  std::string File;
  std::string Type;
  // Sent as the caller gives it; nothing here derives it from File or compares the two.
  std::int32_t Size = 0;
  std::string Description;

  // Follows the seven marks of kCreateAttachment, principle_id first and description last. The
  // columns the statement fills by itself (created, modified, archived) must stay out, or the
  // values would outnumber the marks.
  static constexpr auto kFields = std::tuple{
      Field{"principle_id", &CreateAttachmentParams::PrincipleID},
      Field{"name", &CreateAttachmentParams::Name},
      Field{"filename", &CreateAttachmentParams::Filename},
      Field{"file", &CreateAttachmentParams::File},
      Field{"type", &CreateAttachmentParams::Type},
      Field{"size", &CreateAttachmentParams::Size},
      Field{"description", &CreateAttachmentParams::Description},
  };
};

// UpdateAttachmentParams rename and describe an attachment; its file stays as it is.
struct UpdateAttachmentParams {
  std::string Name;
  std::string Description;
  std::int32_t ID = 0;

  // The id comes third, since its mark is in the WHERE clause behind those for name and
  // description.
  static constexpr auto kFields = std::tuple{
      Field{"name", &UpdateAttachmentParams::Name},
      Field{"description", &UpdateAttachmentParams::Description},
      Field{"id", &UpdateAttachmentParams::ID},
  };
};

// This and the next struct add nothing to Page but are separate types, so a variable of one cannot
// be passed to the other's list method by mistake.
struct ListAttachmentsParams : Page {};
struct ListArchivedAttachmentsParams : Page {};

// Keeps no data of its own, and its methods are const; whatever a statement changes is in the
// database reached through db().
class AttachmentStatements {
 public:
  virtual ~AttachmentStatements() = default;

  Result<ExecResult> CreateAttachment(const Context& ctx, const CreateAttachmentParams& arg) const;
  platform::Status DeleteAttachment(const Context& ctx, std::int32_t id) const;
  Result<Attachment> GetAttachment(const Context& ctx, std::int32_t id) const;
  Result<std::vector<Attachment>> ListAttachments(const Context& ctx, const ListAttachmentsParams& arg) const;
  Result<std::vector<Attachment>> ListArchivedAttachments(const Context& ctx,
                                                          const ListArchivedAttachmentsParams& arg) const;
  Result<std::vector<Attachment>> ListAttachmentsByPrinciple(const Context& ctx, std::int32_t principleID) const;
  platform::Status UpdateAttachment(const Context& ctx, const UpdateAttachmentParams& arg) const;

 protected:
  // Must be overridden before the class can be instantiated. Being protected, it keeps the raw
  // connection out of reach of code that merely calls the statements.
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreateAttachment;
extern const std::string_view kDeleteAttachment;
extern const std::string_view kGetAttachment;
extern const std::string_view kListAttachments;
extern const std::string_view kListArchivedAttachments;
extern const std::string_view kListAttachmentsByPrinciple;
extern const std::string_view kUpdateAttachment;

}  // namespace lumo::db
