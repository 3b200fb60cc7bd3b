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
  platform::Status Scan(const Untyped& v) {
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

// Page is one page of a list: the SQL LIMIT and OFFSET, always bound last.
struct Page {
  std::int32_t Limit = 0;
  std::int32_t Offset = 0;

  static constexpr auto kFields = std::tuple{Field{"limit", &Page::Limit}, Field{"offset", &Page::Offset}};
};

// Document is one business paper of a sale. A document without a rendered PDF or never e-mailed holds
// whatever its writer stored in the four PDF and e-mail columns (they are not NULL-able).
struct Document {
  std::int32_t ID = 0;
  DocumentsType Type;
  Timestamp Created;
  std::int32_t UserID = 0;
  std::int32_t DocPageCount = 0;
  std::string LumoReference;
  std::string PdfFilename;
  Timestamp PdfCreatedAt;
  std::int32_t PdfCreatedByUserID = 0;
  NullString ShippingDetails;
  std::int32_t Revision = 0;
  NullString BillTo;
  NullString ShipTo;
  Timestamp EmailSentAt;
  std::int32_t EmailSentByUserID = 0;

  static constexpr auto kFields = std::tuple{
      Field{"id", &Document::ID},
      Field{"type", &Document::Type},
      Field{"created", &Document::Created},
      Field{"user_id", &Document::UserID},
      Field{"doc_page_count", &Document::DocPageCount},
      Field{"lumo_reference", &Document::LumoReference},
      Field{"pdf_filename", &Document::PdfFilename},
      Field{"pdf_created_at", &Document::PdfCreatedAt},
      Field{"pdf_created_by_user_id", &Document::PdfCreatedByUserID},
      Field{"shipping_details", &Document::ShippingDetails},
      Field{"revision", &Document::Revision},
      Field{"bill_to", &Document::BillTo},
      Field{"ship_to", &Document::ShipTo},
      Field{"email_sent_at", &Document::EmailSentAt},
      Field{"email_sent_by_user_id", &Document::EmailSentByUserID},
  };
};

// Enquiry is the start of a sale. The four counts are kept by others; the layer only reads them.
struct Enquiry {
  std::int32_t ID = 0;
  Timestamp Created;
  NullTime Submitted;
  std::string Title;
  std::int32_t UserID = 0;
  std::int32_t CustomerID = 0;
  std::int32_t ContactID = 0;
  std::int32_t ContactUserID = 0;
  std::int32_t StateID = 0;
  std::int32_t CountryID = 0;
  std::int32_t PrincipleID = 0;
  std::int32_t StatusID = 0;
  std::string Comments;
  std::int32_t PrincipleCode = 0;
  bool Gst = false;
  NullInt32 BillingAddressID;
  NullInt32 ShippingAddressID;
  bool Posted = false;
  std::int32_t EmailCount = 0;
  std::int32_t InvoiceCount = 0;
  std::int32_t JobCount = 0;
  std::int32_t QuoteCount = 0;
  std::int8_t Archived = 0;

  static constexpr auto kFields = std::tuple{
      Field{"id", &Enquiry::ID},
      Field{"created", &Enquiry::Created},
      Field{"submitted", &Enquiry::Submitted},
      Field{"title", &Enquiry::Title},
      Field{"user_id", &Enquiry::UserID},
      Field{"customer_id", &Enquiry::CustomerID},
      Field{"contact_id", &Enquiry::ContactID},
      Field{"contact_user_id", &Enquiry::ContactUserID},
      Field{"state_id", &Enquiry::StateID},
      Field{"country_id", &Enquiry::CountryID},
      Field{"principle_id", &Enquiry::PrincipleID},
      Field{"status_id", &Enquiry::StatusID},
      Field{"comments", &Enquiry::Comments},
      Field{"principle_code", &Enquiry::PrincipleCode},
      Field{"gst", &Enquiry::Gst},
      Field{"billing_address_id", &Enquiry::BillingAddressID},
      Field{"shipping_address_id", &Enquiry::ShippingAddressID},
      Field{"posted", &Enquiry::Posted},
      Field{"email_count", &Enquiry::EmailCount},
      Field{"invoice_count", &Enquiry::InvoiceCount},
      Field{"job_count", &Enquiry::JobCount},
      Field{"quote_count", &Enquiry::QuoteCount},
      Field{"archived", &Enquiry::Archived},
  };
};

// Status is a named, coloured stage of an enquiry.
struct Status {
  std::int32_t ID = 0;
  std::string Name;
  NullString Color;

  static constexpr auto kFields =
      std::tuple{Field{"id", &Status::ID}, Field{"name", &Status::Name}, Field{"color", &Status::Color}};
};

// Customer is a business that buys; `Created` is set by the database on insert.
struct Customer {
  std::int32_t ID = 0;
  std::string Name;
  std::string TradingName;
  NullString Abn;
  Timestamp Created;
  std::string Notes;
  std::string DiscountPricingPolicies;
  std::string PaymentTerms;
  std::int32_t CustomerCategoryID = 0;
  std::string Url;
  std::int32_t CountryID = 0;

  static constexpr auto kFields = std::tuple{
      Field{"id", &Customer::ID},
      Field{"name", &Customer::Name},
      Field{"trading_name", &Customer::TradingName},
      Field{"abn", &Customer::Abn},
      Field{"created", &Customer::Created},
      Field{"notes", &Customer::Notes},
      Field{"discount_pricing_policies", &Customer::DiscountPricingPolicies},
      Field{"payment_terms", &Customer::PaymentTerms},
      Field{"customer_category_id", &Customer::CustomerCategoryID},
      Field{"url", &Customer::Url},
      Field{"country_id", &Customer::CountryID},
  };
};

// Address is one address of a customer.
struct Address {
  std::int32_t ID = 0;
  std::string Name;
  std::string Address;
  std::string City;
  std::int32_t StateID = 0;
  std::int32_t CountryID = 0;
  std::int32_t CustomerID = 0;
  std::string Type;
  std::string Postcode;

  static constexpr auto kFields = std::tuple{
      Field{"id", &Address::ID},
      Field{"name", &Address::Name},
      Field{"address", &Address::Address},
      Field{"city", &Address::City},
      Field{"state_id", &Address::StateID},
      Field{"country_id", &Address::CountryID},
      Field{"customer_id", &Address::CustomerID},
      Field{"type", &Address::Type},
      Field{"postcode", &Address::Postcode},
  };
};

struct Country {
  std::int32_t ID = 0;
  std::string Name;

  static constexpr auto kFields = std::tuple{Field{"id", &Country::ID}, Field{"name", &Country::Name}};
};

struct State {
  std::int32_t ID = 0;
  std::string Name;
  NullString Shortform;
  NullString Enqform;

  static constexpr auto kFields = std::tuple{Field{"id", &State::ID}, Field{"name", &State::Name},
                                             Field{"shortform", &State::Shortform}, Field{"enqform", &State::Enqform}};
};

// Principle is a manufacturer whose products are sold; enquiries carry its `Code`.
struct Principle {
  std::int32_t ID = 0;
  std::string Name;
  NullString ShortName;
  std::int32_t Code = 0;

  static constexpr auto kFields =
      std::tuple{Field{"id", &Principle::ID}, Field{"name", &Principle::Name},
                 Field{"short_name", &Principle::ShortName}, Field{"code", &Principle::Code}};
};

struct Product {
  std::int32_t ID = 0;
  std::int32_t PrincipleID = 0;
  std::int32_t ProductCategoryID = 0;
  std::string Title;
  std::string Description;
  NullString ModelNumber;
  NullString ModelNumberFormat;
  NullString Notes;
  bool Stock = false;
  std::string ItemCode;
  std::string ItemDescription;

  static constexpr auto kFields = std::tuple{
      Field{"id", &Product::ID},
      Field{"principle_id", &Product::PrincipleID},
      Field{"product_category_id", &Product::ProductCategoryID},
      Field{"title", &Product::Title},
      Field{"description", &Product::Description},
      Field{"model_number", &Product::ModelNumber},
      Field{"model_number_format", &Product::ModelNumberFormat},
      Field{"notes", &Product::Notes},
      Field{"stock", &Product::Stock},
      Field{"item_code", &Product::ItemCode},
      Field{"item_description", &Product::ItemDescription},
  };
};

// LineItem is one numbered row of a document. Numbers, quantities and amounts travel as text, exactly as
// the database gives and takes them.
struct LineItem {
  std::int32_t ID = 0;
  std::string ItemNumber;
  bool Option = false;
  std::string Quantity;
  std::string Title;
  std::string Description;
  std::int32_t DocumentID = 0;
  NullInt32 ProductID;
  bool HasTextPrices = false;
  std::int8_t HasPrice = 0;
  NullString UnitPriceString;
  NullString GrossPriceString;
  NullInt32 CostingID;
  NullString GrossUnitPrice;
  NullString NetUnitPrice;
  NullString DiscountPercent;
  NullString DiscountAmountUnit;
  NullString DiscountAmountTotal;
  NullString GrossPrice;
  NullString NetPrice;

  static constexpr auto kFields = std::tuple{
      Field{"id", &LineItem::ID},
      Field{"item_number", &LineItem::ItemNumber},
      Field{"option", &LineItem::Option},
      Field{"quantity", &LineItem::Quantity},
      Field{"title", &LineItem::Title},
      Field{"description", &LineItem::Description},
      Field{"document_id", &LineItem::DocumentID},
      Field{"product_id", &LineItem::ProductID},
      Field{"has_text_prices", &LineItem::HasTextPrices},
      Field{"has_price", &LineItem::HasPrice},
      Field{"unit_price_string", &LineItem::UnitPriceString},
      Field{"gross_price_string", &LineItem::GrossPriceString},
      Field{"costing_id", &LineItem::CostingID},
      Field{"gross_unit_price", &LineItem::GrossUnitPrice},
      Field{"net_unit_price", &LineItem::NetUnitPrice},
      Field{"discount_percent", &LineItem::DiscountPercent},
      Field{"discount_amount_unit", &LineItem::DiscountAmountUnit},
      Field{"discount_amount_total", &LineItem::DiscountAmountTotal},
      Field{"gross_price", &LineItem::GrossPrice},
      Field{"net_price", &LineItem::NetPrice},
  };
};

// PurchaseOrder is an order to a principle; a revision names the order it revises as its parent.
struct PurchaseOrder {
  std::int32_t ID = 0;
  Timestamp IssueDate;
  Timestamp DispatchDate;
  Timestamp DateArrived;
  std::string Title;
  std::int32_t PrincipleID = 0;
  std::string PrincipleReference;
  std::int32_t DocumentID = 0;
  NullInt32 CurrencyID;
  std::string OrderedFrom;
  std::string Description;
  std::string DispatchBy;
  std::string DeliverTo;
  std::string ShippingInstructions;
  std::string JobsText;
  std::string FreightForwarderText;
  std::int32_t ParentPurchaseOrderID = 0;

  static constexpr auto kFields = std::tuple{
      Field{"id", &PurchaseOrder::ID},
      Field{"issue_date", &PurchaseOrder::IssueDate},
      Field{"dispatch_date", &PurchaseOrder::DispatchDate},
      Field{"date_arrived", &PurchaseOrder::DateArrived},
      Field{"title", &PurchaseOrder::Title},
      Field{"principle_id", &PurchaseOrder::PrincipleID},
      Field{"principle_reference", &PurchaseOrder::PrincipleReference},
      Field{"document_id", &PurchaseOrder::DocumentID},
      Field{"currency_id", &PurchaseOrder::CurrencyID},
      Field{"ordered_from", &PurchaseOrder::OrderedFrom},
      Field{"description", &PurchaseOrder::Description},
      Field{"dispatch_by", &PurchaseOrder::DispatchBy},
      Field{"deliver_to", &PurchaseOrder::DeliverTo},
      Field{"shipping_instructions", &PurchaseOrder::ShippingInstructions},
      Field{"jobs_text", &PurchaseOrder::JobsText},
      Field{"freight_forwarder_text", &PurchaseOrder::FreightForwarderText},
      Field{"parent_purchase_order_id", &PurchaseOrder::ParentPurchaseOrderID},
  };
};

// Box is one parcel of a shipment; its measures travel as text.
struct Box {
  std::int32_t ID = 0;
  std::int32_t ShipmentID = 0;
  std::string Length;
  std::string Width;
  std::string Height;
  std::string Weight;

  static constexpr auto kFields =
      std::tuple{Field{"id", &Box::ID},       Field{"shipment_id", &Box::ShipmentID}, Field{"length", &Box::Length},
                 Field{"width", &Box::Width}, Field{"height", &Box::Height},          Field{"weight", &Box::Weight}};
};

// Attachment is a file kept for a principle; deleting one only archives it.
struct Attachment {
  std::int32_t ID = 0;
  std::int32_t PrincipleID = 0;
  Timestamp Created;
  Timestamp Modified;
  std::string Name;
  std::string Filename;
  std::string File;
  std::string Type;
  std::int32_t Size = 0;
  std::string Description;
  bool Archived = false;

  static constexpr auto kFields = std::tuple{
      Field{"id", &Attachment::ID},
      Field{"principle_id", &Attachment::PrincipleID},
      Field{"created", &Attachment::Created},
      Field{"modified", &Attachment::Modified},
      Field{"name", &Attachment::Name},
      Field{"filename", &Attachment::Filename},
      Field{"file", &Attachment::File},
      Field{"type", &Attachment::Type},
      Field{"size", &Attachment::Size},
      Field{"description", &Attachment::Description},
      Field{"archived", &Attachment::Archived},
  };
};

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
