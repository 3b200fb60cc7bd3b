// The boxes group: the parcels of shipments. ListBoxes runs from the newest box down; the boxes of one
// shipment run in the order they were packed (lowest id first).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

struct CreateBoxParams {
  std::int32_t ShipmentID = 0;
  std::string Length;
  std::string Width;
  std::string Height;
  std::string Weight;

  static constexpr auto kFields = std::tuple{
      Field{"shipment_id", &CreateBoxParams::ShipmentID},
      Field{"length", &CreateBoxParams::Length},
      Field{"width", &CreateBoxParams::Width},
      Field{"height", &CreateBoxParams::Height},
      Field{"weight", &CreateBoxParams::Weight},
  };
};

// UpdateBoxParams change the measures only: a box stays in its shipment.
struct UpdateBoxParams {
  std::string Length;
  std::string Width;
  std::string Height;
  std::string Weight;
  std::int32_t ID = 0;

  static constexpr auto kFields = std::tuple{
      Field{"length", &UpdateBoxParams::Length}, Field{"width", &UpdateBoxParams::Width},
      Field{"height", &UpdateBoxParams::Height}, Field{"weight", &UpdateBoxParams::Weight},
      Field{"id", &UpdateBoxParams::ID},
  };
};

struct ListBoxesParams : Page {};

class BoxStatements {
 public:
  virtual ~BoxStatements() = default;

  Result<ExecResult> CreateBox(const Context& ctx, const CreateBoxParams& arg) const;
  platform::Status DeleteBox(const Context& ctx, std::int32_t id) const;
  Result<Box> GetBox(const Context& ctx, std::int32_t id) const;
  Result<std::vector<Box>> ListBoxes(const Context& ctx, const ListBoxesParams& arg) const;
  Result<std::vector<Box>> ListBoxesByShipment(const Context& ctx, std::int32_t shipmentID) const;
  platform::Status UpdateBox(const Context& ctx, const UpdateBoxParams& arg) const;

 protected:
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kCreateBox;
extern const std::string_view kDeleteBox;
extern const std::string_view kGetBox;
extern const std::string_view kListBoxes;
extern const std::string_view kListBoxesByShipment;
extern const std::string_view kUpdateBox;

}  // namespace lumo::db
