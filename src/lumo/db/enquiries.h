// The enquiries group: the enquiries that start each sale, with the names of everything they refer to,
// and the four unpaged lookup lists (statuses, countries, states, principles) that fill an enquiry's
// references.
//
// Enquiries are archived, never deleted: the lists show live enquiries (`archived` 0), newest first, except
// ListArchivedEnquiries; GetEnquiry reads either. The names come from outer joins, so an enquiry whose
// status, customer or contact is gone still lists, with those names NULL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lumo/db/db.h"
#include "lumo/db/models.h"

namespace lumo::db {

// EnquiryListFields are an enquiry with the names of its owner, customer, contact, status and principle,
// each taken by an outer join and NULL when the reference matches no row.
struct EnquiryListFields : Enquiry {
  NullString UserFirstName;
  NullString UserLastName;
  NullString CustomerName;
  NullString ContactFirstName;
  NullString ContactLastName;
  NullString StatusName;
  NullString PrincipleName;
  NullString PrincipleShortName;

  // The enquiry's own fields come first, then the names in the order in which the list statements
  // select them. A column added to those statements needs its member and its entry here, under the
  // alias used in the SQL.
  static constexpr auto kFields =
      std::tuple_cat(Enquiry::kFields, std::tuple{
                                           Field{"user_first_name", &EnquiryListFields::UserFirstName},
                                           Field{"user_last_name", &EnquiryListFields::UserLastName},
                                           Field{"customer_name", &EnquiryListFields::CustomerName},
                                           Field{"contact_first_name", &EnquiryListFields::ContactFirstName},
                                           Field{"contact_last_name", &EnquiryListFields::ContactLastName},
                                           Field{"status_name", &EnquiryListFields::StatusName},
                                           Field{"principle_name", &EnquiryListFields::PrincipleName},
                                           Field{"principle_short_name", &EnquiryListFields::PrincipleShortName},
                                       });
};

// These four rows add nothing and inherit kFields, but they are separate types, so the result of
// one statement cannot be taken for that of another. A column wanted by only one list can be added
// to its own row, with a kFields that extends the inherited one, as GetEnquiryRow does.
struct GetEnquiriesByCustomerRow : EnquiryListFields {};
struct GetEnquiriesByUserRow : EnquiryListFields {};
struct ListArchivedEnquiriesRow : EnquiryListFields {};
struct SearchEnquiriesRow : EnquiryListFields {};

// EnquiryContactFields add the contact's e-mail address and telephone numbers to the names.
struct EnquiryContactFields : Enquiry {
  // The names are declared again instead of being inherited from EnquiryListFields, so this struct
  // and that one are unrelated types. A name column added to the shared SQL fragments has to be
  // added to both.
  NullString UserFirstName;
  NullString UserLastName;
  NullString CustomerName;
  NullString ContactFirstName;
  NullString ContactLastName;
  NullString ContactEmail;
  NullString ContactMobile;
  NullString ContactDirectPhone;
  NullString ContactPhone;
  NullString ContactPhoneExtension;
  NullString StatusName;
  NullString PrincipleName;
  NullString PrincipleShortName;

  // The five contact details stand between the contact's name and the status, where
  // kContactDetails falls in the SELECT. Appending them to EnquiryListFields::kFields would have
  // put them after the principle.
  static constexpr auto kFields = std::tuple_cat(
      Enquiry::kFields, std::tuple{
                            Field{"user_first_name", &EnquiryContactFields::UserFirstName},
                            Field{"user_last_name", &EnquiryContactFields::UserLastName},
                            Field{"customer_name", &EnquiryContactFields::CustomerName},
                            Field{"contact_first_name", &EnquiryContactFields::ContactFirstName},
                            Field{"contact_last_name", &EnquiryContactFields::ContactLastName},
                            Field{"contact_email", &EnquiryContactFields::ContactEmail},
                            Field{"contact_mobile", &EnquiryContactFields::ContactMobile},
                            Field{"contact_direct_phone", &EnquiryContactFields::ContactDirectPhone},
                            Field{"contact_phone", &EnquiryContactFields::ContactPhone},
                            Field{"contact_phone_extension", &EnquiryContactFields::ContactPhoneExtension},
                            Field{"status_name", &EnquiryContactFields::StatusName},
                            Field{"principle_name", &EnquiryContactFields::PrincipleName},
                            Field{"principle_short_name", &EnquiryContactFields::PrincipleShortName},
                        });
};

// The main list carries the contact details too, so a page of it can show how to reach each
// contact without a GetEnquiry call per row.
struct ListEnquiriesRow : EnquiryContactFields {};

// GetEnquiryRow is one enquiry with every name it refers to, its state and country included.
struct GetEnquiryRow : EnquiryContactFields {
  // Only GetEnquiry joins states and countries. Rows from the lists carry just the ids, which can
  // be looked up in the results of GetAllStates and GetAllCountries.
  NullString StateName;
  NullString StateShortform;
  NullString CountryName;

  // Hides the inherited kFields and builds on it, so the three place columns come last, as they do
  // in kGetEnquiry.
  static constexpr auto kFields =
      std::tuple_cat(EnquiryContactFields::kFields, std::tuple{
                                                        Field{"state_name", &GetEnquiryRow::StateName},
                                                        Field{"state_shortform", &GetEnquiryRow::StateShortform},
                                                        Field{"country_name", &GetEnquiryRow::CountryName},
                                                    });
};

// The values of a new enquiry. It has no id, no `submitted` and no counts, because the INSERT does
// not set them.
struct CreateEnquiryParams {
  // Set by the caller, since the INSERT takes the creation time as a parameter and does not ask
  // the server for it.
  Timestamp Created;
  std::string Title;
  // An id left at 0 is a plain number and not NULL. Unless a row with id 0 exists, the outer joins
  // of the reads then give NULL for the names that depend on it.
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
  // The two addresses are the only references here that can be NULL, which tells "no address"
  // apart from an id.
  NullInt32 BillingAddressID;
  NullInt32 ShippingAddressID;
  bool Posted = false;
  // 0 makes the enquiry live and 1 archived. The lists test for exactly these two values, so a row
  // stored with 2, say, would appear in none of them and be reachable only through GetEnquiry.
  std::int8_t Archived = 0;

  // Follows the column list of kCreateEnquiry entry by entry. Many neighbours are 32-bit integers,
  // so swapping two of them would still compile, yet could store a customer's id as a contact's.
  static constexpr auto kFields = std::tuple{
      Field{"created", &CreateEnquiryParams::Created},
      Field{"title", &CreateEnquiryParams::Title},
      Field{"user_id", &CreateEnquiryParams::UserID},
      Field{"customer_id", &CreateEnquiryParams::CustomerID},
      Field{"contact_id", &CreateEnquiryParams::ContactID},
      Field{"contact_user_id", &CreateEnquiryParams::ContactUserID},
      Field{"state_id", &CreateEnquiryParams::StateID},
      Field{"country_id", &CreateEnquiryParams::CountryID},
      Field{"principle_id", &CreateEnquiryParams::PrincipleID},
      Field{"status_id", &CreateEnquiryParams::StatusID},
      Field{"comments", &CreateEnquiryParams::Comments},
      Field{"principle_code", &CreateEnquiryParams::PrincipleCode},
      Field{"gst", &CreateEnquiryParams::Gst},
      Field{"billing_address_id", &CreateEnquiryParams::BillingAddressID},
      Field{"shipping_address_id", &CreateEnquiryParams::ShippingAddressID},
      Field{"posted", &CreateEnquiryParams::Posted},
      Field{"archived", &CreateEnquiryParams::Archived},
  };
};

// UpdateEnquiryParams leaves `created`, `archived` and the four counts alone.
struct UpdateEnquiryParams {
  // A field left at its default is written like any other: an empty Title blanks the stored one,
  // and a StatusID of 0 replaces the stored status. Fill the struct from the current enquiry
  // before changing single fields.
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
  // Written on every update, so leaving it null clears a time stored earlier by
  // MarkEnquirySubmitted.
  NullTime Submitted;
  // Chooses the row and is not itself changed. It has to be set, as the default 0 would aim the
  // update at id 0.
  std::int32_t ID = 0;

  // The 16 assigned columns in the order of the SET clause, then the id for the WHERE clause.
  static constexpr auto kFields = std::tuple{
      Field{"title", &UpdateEnquiryParams::Title},
      Field{"user_id", &UpdateEnquiryParams::UserID},
      Field{"customer_id", &UpdateEnquiryParams::CustomerID},
      Field{"contact_id", &UpdateEnquiryParams::ContactID},
      Field{"contact_user_id", &UpdateEnquiryParams::ContactUserID},
      Field{"state_id", &UpdateEnquiryParams::StateID},
      Field{"country_id", &UpdateEnquiryParams::CountryID},
      Field{"principle_id", &UpdateEnquiryParams::PrincipleID},
      Field{"status_id", &UpdateEnquiryParams::StatusID},
      Field{"comments", &UpdateEnquiryParams::Comments},
      Field{"principle_code", &UpdateEnquiryParams::PrincipleCode},
      Field{"gst", &UpdateEnquiryParams::Gst},
      Field{"billing_address_id", &UpdateEnquiryParams::BillingAddressID},
      Field{"shipping_address_id", &UpdateEnquiryParams::ShippingAddressID},
      Field{"posted", &UpdateEnquiryParams::Posted},
      Field{"submitted", &UpdateEnquiryParams::Submitted},
      Field{"id", &UpdateEnquiryParams::ID},
  };
};

// The time is nullable, so the same statement can record a submission or, given null, take it
// back.
struct MarkEnquirySubmittedParams {
  NullTime Submitted;
  std::int32_t ID = 0;

  static constexpr auto kFields = std::tuple{
      Field{"submitted", &MarkEnquirySubmittedParams::Submitted},
      Field{"id", &MarkEnquirySubmittedParams::ID},
  };
};

// StatusID precedes ID because SET comes before WHERE in the statement. Both are 32-bit integers,
// so the compiler would not notice if they were exchanged.
struct UpdateEnquiryStatusParams {
  std::int32_t StatusID = 0;
  std::int32_t ID = 0;

  static constexpr auto kFields = std::tuple{
      Field{"status_id", &UpdateEnquiryStatusParams::StatusID},
      Field{"id", &UpdateEnquiryStatusParams::ID},
  };
};

// PrincipleCode is compared with the code stored on the enquiry, which is a separate column from
// its PrincipleID.
struct CountEnquiriesByPrincipleAndStateParams {
  std::int32_t PrincipleCode = 0;
  std::int32_t StateID = 0;

  static constexpr auto kFields = std::tuple{
      Field{"principle_code", &CountEnquiriesByPrincipleAndStateParams::PrincipleCode},
      Field{"state_id", &CountEnquiriesByPrincipleAndStateParams::StateID},
  };
};

struct GetEnquiriesByCustomerParams {
  std::int32_t CustomerID = 0;
  // The most rows to return. The default 0 asks for none, so a caller who forgets to set it gets
  // an empty list.
  std::int32_t Limit = 0;
  // The number of rows to skip, not a page number: at 20 rows a page, the third page starts at
  // offset 40.
  std::int32_t Offset = 0;

  static constexpr auto kFields = std::tuple{
      Field{"customer_id", &GetEnquiriesByCustomerParams::CustomerID},
      Field{"limit", &GetEnquiriesByCustomerParams::Limit},
      Field{"offset", &GetEnquiriesByCustomerParams::Offset},
  };
};

// The user here is the enquiry's owner, matched on `user_id`; enquiries where the user is only the
// contact are not found.
struct GetEnquiriesByUserParams {
  std::int32_t UserID = 0;
  std::int32_t Limit = 0;
  std::int32_t Offset = 0;

  static constexpr auto kFields = std::tuple{
      Field{"user_id", &GetEnquiriesByUserParams::UserID},
      Field{"limit", &GetEnquiriesByUserParams::Limit},
      Field{"offset", &GetEnquiriesByUserParams::Offset},
  };
};

// These two have no filter of their own, because the statement texts fix the `archived` value, so
// paging is the only thing the caller chooses.
struct ListEnquiriesParams : Page {};
struct ListArchivedEnquiriesParams : Page {};

// SearchEnquiriesParams are the terms for the title, the customer's name and the contact's full name, in
// that order; each is matched as a substring, its "%" and "_" acting as wildcards.
struct SearchEnquiriesParams {
  // Each LIKE has its own placeholder, so one search text meant for all three columns has to be
  // set three times. The comparisons are joined by OR, so a term left empty does not switch its
  // column off but lets through every enquiry where that column is not NULL.
  Untyped CONCAT;
  Untyped CONCAT_2;
  Untyped CONCAT_3;
  std::int32_t Limit = 0;
  std::int32_t Offset = 0;

  // The terms come before the paging values, as the WHERE clause comes before LIMIT and OFFSET.
  static constexpr auto kFields = std::tuple{
      Field{"CONCAT", &SearchEnquiriesParams::CONCAT},     Field{"CONCAT_2", &SearchEnquiriesParams::CONCAT_2},
      Field{"CONCAT_3", &SearchEnquiriesParams::CONCAT_3}, Field{"limit", &SearchEnquiriesParams::Limit},
      Field{"offset", &SearchEnquiriesParams::Offset},
  };
};

// Holds just the two columns that kGetAllStatuses selects; the other three lookups return Country,
// State and Principle.
struct GetAllStatusesRow {
  std::int32_t ID = 0;
  std::string Name;

  static constexpr auto kFields = std::tuple{
      Field{"id", &GetAllStatusesRow::ID},
      Field{"name", &GetAllStatusesRow::Name},
  };
};

// The enquiry statements as a base class without data of its own. A derived class supplies the
// connection through db(), and each method runs exactly one statement on it, so a caller who needs
// several to succeed or fail together has to arrange the transaction outside this class.
class EnquiryStatements {
 public:
  virtual ~EnquiryStatements() = default;

  platform::Status ArchiveEnquiry(const Context& ctx, std::int32_t id) const;
  platform::Status UnarchiveEnquiry(const Context& ctx, std::int32_t id) const;
  Result<std::int64_t> CountEnquiries(const Context& ctx) const;
  // Takes the code stored on enquiries, not a principle's id; both are 32-bit integers, so passing
  // the wrong one compiles and counts the wrong rows.
  Result<std::int64_t> CountEnquiriesByPrinciple(const Context& ctx, std::int32_t principleCode) const;
  Result<std::int64_t> CountEnquiriesByPrincipleAndState(const Context& ctx,
                                                         const CountEnquiriesByPrincipleAndStateParams& arg) const;
  Result<std::int64_t> CountEnquiriesByStatus(const Context& ctx, std::int32_t statusID) const;
  // Returns the ExecResult of the INSERT and not the stored row; reading the enquiry back with its
  // names takes a GetEnquiry call.
  Result<ExecResult> CreateEnquiry(const Context& ctx, const CreateEnquiryParams& arg) const;
  Result<GetEnquiryRow> GetEnquiry(const Context& ctx, std::int32_t id) const;
  // For the number of pages call CountEnquiries, which uses the same condition. The two are
  // separate statements, so the total can differ from the list if enquiries change in between.
  Result<std::vector<ListEnquiriesRow>> ListEnquiries(const Context& ctx, const ListEnquiriesParams& arg) const;
  Result<std::vector<ListArchivedEnquiriesRow>> ListArchivedEnquiries(const Context& ctx,
                                                                      const ListArchivedEnquiriesParams& arg) const;
  // CountEnquiries is no total for this list, since it counts the live enquiries of all customers.
  Result<std::vector<GetEnquiriesByCustomerRow>> GetEnquiriesByCustomer(const Context& ctx,
                                                                        const GetEnquiriesByCustomerParams& arg) const;
  Result<std::vector<GetEnquiriesByUserRow>> GetEnquiriesByUser(const Context& ctx,
                                                                const GetEnquiriesByUserParams& arg) const;
  Result<std::vector<SearchEnquiriesRow>> SearchEnquiries(const Context& ctx, const SearchEnquiriesParams& arg) const;
  platform::Status MarkEnquirySubmitted(const Context& ctx, const MarkEnquirySubmittedParams& arg) const;
  platform::Status UpdateEnquiry(const Context& ctx, const UpdateEnquiryParams& arg) const;
  platform::Status UpdateEnquiryStatus(const Context& ctx, const UpdateEnquiryStatusParams& arg) const;
  Result<std::vector<GetAllStatusesRow>> GetAllStatuses(const Context& ctx) const;
  Result<std::vector<Country>> GetAllCountries(const Context& ctx) const;
  Result<std::vector<State>> GetAllStates(const Context& ctx) const;
  Result<std::vector<Principle>> GetAllPrinciples(const Context& ctx) const;

 protected:
  // Called afresh by each statement, so an implementation decides at that moment which connection
  // is used. It returns a reference, so the object behind it must stay alive until the statement
  // has finished.
  virtual DBTX& db() const = 0;
};

// The statement texts, as sent to the server.
extern const std::string_view kArchiveEnquiry;
// A const variable at namespace scope is private to its source file by default. The extern
// declarations give these texts external linkage, and the defining file has to include this header
// for that to take effect.
extern const std::string_view kUnarchiveEnquiry;
extern const std::string_view kCountEnquiries;
extern const std::string_view kCountEnquiriesByPrinciple;
extern const std::string_view kCountEnquiriesByPrincipleAndState;
extern const std::string_view kCountEnquiriesByStatus;
extern const std::string_view kCreateEnquiry;
extern const std::string_view kGetEnquiry;
extern const std::string_view kListEnquiries;
extern const std::string_view kListArchivedEnquiries;
extern const std::string_view kGetEnquiriesByCustomer;
extern const std::string_view kGetEnquiriesByUser;
extern const std::string_view kSearchEnquiries;
extern const std::string_view kMarkEnquirySubmitted;
extern const std::string_view kUpdateEnquiry;
extern const std::string_view kUpdateEnquiryStatus;
extern const std::string_view kGetAllStatuses;
extern const std::string_view kGetAllCountries;
extern const std::string_view kGetAllStates;
extern const std::string_view kGetAllPrinciples;

}  // namespace lumo::db
