/*
 * Holds the SQL text of the enquiry statements and the EnquiryStatements methods that run them. A
 * method passes the connection from db(), the caller's context, one text and its arguments to
 * Exec, ExecWithResult, QueryOne or QueryMany, and returns the outcome unchanged. A lone argument
 * is passed as it is, while several travel in one struct. The tag in a text's first line agrees
 * with the helper that runs it: `:exec` with Exec, `:execresult` with ExecWithResult, `:one` with
 * QueryOne and `:many` with QueryMany. The placeholders are positional, so moving one means moving
 * its field in the header as well.
 */
#include "lumo/db/enquiries.h"

namespace lumo::db {

// Archiving only flips a flag, so the row keeps its id and its references, and kUnarchiveEnquiry
// can undo it. An id that matches no row updates nothing, which SQL does not treat as an error.
const std::string_view kArchiveEnquiry =
    "-- name: ArchiveEnquiry :exec\n"
    "UPDATE enquiries\n"
    "SET archived = 1\n"
    "WHERE id = ?\n";

const std::string_view kUnarchiveEnquiry =
    "-- name: UnarchiveEnquiry :exec\n"
    "UPDATE enquiries\n"
    "SET archived = 0\n"
    "WHERE id = ?\n";

// The condition is the same as in kListEnquiries, so this is the total to page that list by: 45
// live enquiries at 20 a page make three pages, the last with 5 rows.
const std::string_view kCountEnquiries =
    "-- name: CountEnquiries :one\n"
    "SELECT COUNT(*) FROM enquiries\n"
    "WHERE archived = 0\n";

// There is no condition on `archived`, so archived enquiries are counted too, unlike in
// kCountEnquiries. The match is on the enquiry's own `principle_code`, not on the `principle_id`
// that the reads join by.
const std::string_view kCountEnquiriesByPrinciple =
    "-- name: CountEnquiriesByPrinciple :one\n"
    "SELECT COUNT(*) FROM enquiries\n"
    "WHERE principle_code = ?\n";

// Archived enquiries count here as well, so archiving an enquiry does not lower the number for its
// code and state.
const std::string_view kCountEnquiriesByPrincipleAndState =
    "-- name: CountEnquiriesByPrincipleAndState :one\n"
    "SELECT COUNT(*) FROM enquiries\n"
    "WHERE principle_code = ? AND state_id = ?\n";

// Only live enquiries count, so archiving one lowers the number for its status.
const std::string_view kCountEnquiriesByStatus =
    "-- name: CountEnquiriesByStatus :one\n"
    "SELECT COUNT(*) FROM enquiries\n"
    "WHERE status_id = ? AND archived = 0\n";

// The 17 columns, the 17 placeholders and the fields of CreateEnquiryParams::kFields stand in one
// order, and a new column has to go into all three at the same place. `submitted` and the four
// counts are not named, so a new row gets the table's defaults for them.
const std::string_view kCreateEnquiry =
    "-- name: CreateEnquiry :execresult\n"
    "INSERT INTO enquiries (\n"
    "    created, title, user_id, customer_id, contact_id, contact_user_id, state_id, country_id, principle_id,\n"
    "    status_id, comments, principle_code, gst, billing_address_id, shipping_address_id, posted, archived\n"
    ") VALUES (\n"
    "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?\n"
    ")\n";

namespace {

// The enquiry reads share one shape: the enquiry's own columns, then the names of what it refers to,
// each by an outer join so that a missing reference leaves NULL rather than dropping the enquiry.
constexpr std::string_view kEnquiryColumns =
    "SELECT e.id, e.created, e.submitted, e.title, e.user_id, e.customer_id, e.contact_id, e.contact_user_id,\n"
    "       e.state_id, e.country_id, e.principle_id, e.status_id, e.comments, e.principle_code, e.gst,\n"
    "       e.billing_address_id, e.shipping_address_id, e.posted, e.email_count, e.invoice_count, e.job_count,\n"
    "       e.quote_count, e.archived,\n"
    "       u.first_name AS user_first_name, u.last_name AS user_last_name,\n"
    "       c.name AS customer_name,\n"
    "       contact.first_name AS contact_first_name, contact.last_name AS contact_last_name,\n";

// The lists of one page show the contact by name; the full views add how to reach the contact.
constexpr std::string_view kContactDetails =
    "       contact.email AS contact_email, contact.mobile AS contact_mobile,\n"
    "       contact.direct_phone AS contact_direct_phone, contact.phone AS contact_phone,\n"
    "       contact.phone_extension AS contact_phone_extension,\n";

// Ends without a comma, unlike the two fragments above, because it can close the select list.
// Whatever adds columns after it must bring its own leading comma.
constexpr std::string_view kStatusAndPrinciple =
    "       s.name AS status_name,\n"
    "       p.name AS principle_name, p.short_name AS principle_short_name";

// `users` is joined twice, as `u` for the owner and as `contact` for the contact person, so each
// use needs its own alias. The contact's name is found through `contact_user_id`; `contact_id` is
// selected but joins nothing.
constexpr std::string_view kEnquiryJoins =
    "FROM enquiries e\n"
    "LEFT JOIN users u ON u.id = e.user_id\n"
    "LEFT JOIN customers c ON c.id = e.customer_id\n"
    "LEFT JOIN users contact ON contact.id = e.contact_user_id\n"
    "LEFT JOIN statuses s ON s.id = e.status_id\n"
    "LEFT JOIN principles p ON p.id = e.principle_id\n";

// Parts the select list from FROM. Without it the last alias would run into the keyword, as in
// `principle_short_nameFROM enquiries e`.
constexpr std::string_view kNewline = "\n";

// Starts with the comma that kStatusAndPrinciple leaves out, so it can only follow that fragment.
constexpr std::string_view kStateAndCountryColumns =
    ",\n       st.name AS state_name, st.shortform AS state_shortform,\n       co.name AS country_name";
// Supplies the `st` and `co` aliases that kStateAndCountryColumns selects from, so the two
// fragments have to be used together. It must come after kEnquiryJoins, which introduces `e`, and
// before the WHERE clause.
constexpr std::string_view kStateAndCountryJoins =
    "LEFT JOIN states st ON st.id = e.state_id\nLEFT JOIN countries co ON co.id = e.country_id\n";

// The header is an SQL comment that runs to the end of its line, so its closing newline is
// essential: without it the first line of the SELECT would become part of the comment.
constexpr std::string_view kGetEnquiryHeader = "-- name: GetEnquiry :one\n";
// `archived` is not tested, so an enquiry can still be opened by id after it has left the live
// lists.
constexpr std::string_view kGetEnquiryRest = "WHERE e.id = ?\n";
constexpr std::string_view kListEnquiriesHeader = "-- name: ListEnquiries :many\n";
// Descending id gives the pages a fixed order. With a limit of 20 and an offset of 40, the 40
// highest live ids are skipped and the next 20 rows at most are returned. An enquiry added between
// two calls moves the later rows down by one, so a row may show on two pages.
constexpr std::string_view kListEnquiriesRest = "WHERE e.archived = 0\nORDER BY e.id DESC\nLIMIT ? OFFSET ?\n";
constexpr std::string_view kListArchivedEnquiriesHeader = "-- name: ListArchivedEnquiries :many\n";
constexpr std::string_view kListArchivedEnquiriesRest = "WHERE e.archived = 1\nORDER BY e.id DESC\nLIMIT ? OFFSET ?\n";
constexpr std::string_view kGetEnquiriesByCustomerHeader = "-- name: GetEnquiriesByCustomer :many\n";
constexpr std::string_view kGetEnquiriesByCustomerRest =
    "WHERE e.customer_id = ? AND e.archived = 0\nORDER BY e.id DESC\nLIMIT ? OFFSET ?\n";
constexpr std::string_view kGetEnquiriesByUserHeader = "-- name: GetEnquiriesByUser :many\n";
constexpr std::string_view kGetEnquiriesByUserRest =
    "WHERE e.user_id = ? AND e.archived = 0\nORDER BY e.id DESC\nLIMIT ? OFFSET ?\n";
// The search looks for its three terms in the title, the customer's name and the contact's full name.
constexpr std::string_view kSearchEnquiriesHeader = "-- name: SearchEnquiries :many\n";
// The parentheses matter: AND binds tighter than OR, so without them a match on customer or
// contact would bring in archived enquiries. A term "nn Le" finds the contact "Ann Lee", because
// the two names are compared as one text. An empty term becomes '%%', which matches whatever is
// not NULL. Where the customer is missing, its comparison is NULL, and the enquiry can still be
// found by its title.
constexpr std::string_view kSearchEnquiriesRest =
    "WHERE e.archived = 0\n"
    "  AND (e.title LIKE CONCAT('%', ?, '%')\n"
    "       OR c.name LIKE CONCAT('%', ?, '%')\n"
    "       OR CONCAT(contact.first_name, ' ', contact.last_name)"
    " LIKE CONCAT('%', ?, '%'))\n"
    "ORDER BY e.id DESC\n"
    "LIMIT ? OFFSET ?\n";

}  // namespace

// Each read is the shared column list (the full views with the contact's details), any columns of the
// enquiry's place, the shared joins (and the place's), then its own condition, order and paging; the texts
// are joined at compile time.
const std::string_view kGetEnquiry =
    JoinedText<kGetEnquiryHeader, kEnquiryColumns, kContactDetails, kStatusAndPrinciple, kStateAndCountryColumns,
               kNewline, kEnquiryJoins, kStateAndCountryJoins, kGetEnquiryRest>::value;
// This list takes kContactDetails, which the other lists leave out, so its rows need
// EnquiryContactFields rather than EnquiryListFields.
const std::string_view kListEnquiries =
    JoinedText<kListEnquiriesHeader, kEnquiryColumns, kContactDetails, kStatusAndPrinciple, kNewline, kEnquiryJoins,
               kListEnquiriesRest>::value;
const std::string_view kListArchivedEnquiries =
    JoinedText<kListArchivedEnquiriesHeader, kEnquiryColumns, kStatusAndPrinciple, kNewline, kEnquiryJoins,
               kListArchivedEnquiriesRest>::value;
const std::string_view kGetEnquiriesByCustomer =
    JoinedText<kGetEnquiriesByCustomerHeader, kEnquiryColumns, kStatusAndPrinciple, kNewline, kEnquiryJoins,
               kGetEnquiriesByCustomerRest>::value;
const std::string_view kGetEnquiriesByUser = JoinedText<kGetEnquiriesByUserHeader, kEnquiryColumns, kStatusAndPrinciple,
                                                        kNewline, kEnquiryJoins, kGetEnquiriesByUserRest>::value;
const std::string_view kSearchEnquiries = JoinedText<kSearchEnquiriesHeader, kEnquiryColumns, kStatusAndPrinciple,
                                                     kNewline, kEnquiryJoins, kSearchEnquiriesRest>::value;

// Touches only `submitted`, so the other columns keep their values even if they have changed since
// the caller read the enquiry.
const std::string_view kMarkEnquirySubmitted =
    "-- name: MarkEnquirySubmitted :exec\n"
    "UPDATE enquiries\n"
    "SET submitted = ?\n"
    "WHERE id = ?\n";

// Every column named here is overwritten, with no way to leave one out, so the caller has to
// supply the current value of whatever should stay the same. The id comes last because its
// placeholder stands in the WHERE clause, after the 16 assignments.
const std::string_view kUpdateEnquiry =
    "-- name: UpdateEnquiry :exec\n"
    "UPDATE enquiries\n"
    "SET title = ?, user_id = ?, customer_id = ?, contact_id = ?, contact_user_id = ?, state_id = ?,\n"
    "    country_id = ?, principle_id = ?, status_id = ?, comments = ?, principle_code = ?, gst = ?,\n"
    "    billing_address_id = ?, shipping_address_id = ?, posted = ?, submitted = ?\n"
    "WHERE id = ?\n";

const std::string_view kUpdateEnquiryStatus =
    "-- name: UpdateEnquiryStatus :exec\n"
    "UPDATE enquiries\n"
    "SET status_id = ?\n"
    "WHERE id = ?\n";

// This and the three lookups below read a whole table in name order. Rows that share a name have
// no fixed order between them.
const std::string_view kGetAllStatuses =
    "-- name: GetAllStatuses :many\n"
    "SELECT id, name\n"
    "FROM statuses\n"
    "ORDER BY name\n";

const std::string_view kGetAllCountries =
    "-- name: GetAllCountries :many\n"
    "SELECT id, name\n"
    "FROM countries\n"
    "ORDER BY name\n";

const std::string_view kGetAllStates =
    "-- name: GetAllStates :many\n"
    "SELECT id, name, shortform, enqform\n"
    "FROM states\n"
    "ORDER BY name\n";

const std::string_view kGetAllPrinciples =
    "-- name: GetAllPrinciples :many\n"
    "SELECT id, name, short_name, code\n"
    "FROM principles\n"
    "ORDER BY name\n";

platform::Status EnquiryStatements::ArchiveEnquiry(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kArchiveEnquiry, id);
}

platform::Status EnquiryStatements::UnarchiveEnquiry(const Context& ctx, std::int32_t id) const {
  return Exec(db(), ctx, kUnarchiveEnquiry, id);
}

// COUNT(*) yields one row even when nothing matches, so having no live enquiries gives the value 0
// rather than a missing row.
Result<std::int64_t> EnquiryStatements::CountEnquiries(const Context& ctx) const {
  return QueryOne<std::int64_t>(db(), ctx, kCountEnquiries);
}

Result<std::int64_t> EnquiryStatements::CountEnquiriesByPrinciple(const Context& ctx,
                                                                  std::int32_t principleCode) const {
  return QueryOne<std::int64_t>(db(), ctx, kCountEnquiriesByPrinciple, principleCode);
}

Result<std::int64_t> EnquiryStatements::CountEnquiriesByPrincipleAndState(
    const Context& ctx, const CountEnquiriesByPrincipleAndStateParams& arg) const {
  return QueryOne<std::int64_t>(db(), ctx, kCountEnquiriesByPrincipleAndState, arg);
}

Result<std::int64_t> EnquiryStatements::CountEnquiriesByStatus(const Context& ctx, std::int32_t statusID) const {
  return QueryOne<std::int64_t>(db(), ctx, kCountEnquiriesByStatus, statusID);
}

Result<ExecResult> EnquiryStatements::CreateEnquiry(const Context& ctx, const CreateEnquiryParams& arg) const {
  return ExecWithResult(db(), ctx, kCreateEnquiry, arg);
}

// All the joins are outer joins, so an absent row means that the id itself is unknown, not that
// one of its references is.
Result<GetEnquiryRow> EnquiryStatements::GetEnquiry(const Context& ctx, std::int32_t id) const {
  return QueryOne<GetEnquiryRow>(db(), ctx, kGetEnquiry, id);
}

Result<std::vector<ListEnquiriesRow>> EnquiryStatements::ListEnquiries(const Context& ctx,
                                                                       const ListEnquiriesParams& arg) const {
  return QueryMany<ListEnquiriesRow>(db(), ctx, kListEnquiries, arg);
}

Result<std::vector<ListArchivedEnquiriesRow>> EnquiryStatements::ListArchivedEnquiries(
    const Context& ctx, const ListArchivedEnquiriesParams& arg) const {
  return QueryMany<ListArchivedEnquiriesRow>(db(), ctx, kListArchivedEnquiries, arg);
}

Result<std::vector<GetEnquiriesByCustomerRow>> EnquiryStatements::GetEnquiriesByCustomer(
    const Context& ctx, const GetEnquiriesByCustomerParams& arg) const {
  return QueryMany<GetEnquiriesByCustomerRow>(db(), ctx, kGetEnquiriesByCustomer, arg);
}

Result<std::vector<GetEnquiriesByUserRow>> EnquiryStatements::GetEnquiriesByUser(
    const Context& ctx, const GetEnquiriesByUserParams& arg) const {
  return QueryMany<GetEnquiriesByUserRow>(db(), ctx, kGetEnquiriesByUser, arg);
}

Result<std::vector<SearchEnquiriesRow>> EnquiryStatements::SearchEnquiries(const Context& ctx,
                                                                           const SearchEnquiriesParams& arg) const {
  return QueryMany<SearchEnquiriesRow>(db(), ctx, kSearchEnquiries, arg);
}

platform::Status EnquiryStatements::MarkEnquirySubmitted(const Context& ctx,
                                                         const MarkEnquirySubmittedParams& arg) const {
  return Exec(db(), ctx, kMarkEnquirySubmitted, arg);
}

// Two callers who read the same enquiry and then both call this will leave the later caller's
// values in every column it writes; UpdateEnquiryStatus is the narrower choice when only the
// status changes.
platform::Status EnquiryStatements::UpdateEnquiry(const Context& ctx, const UpdateEnquiryParams& arg) const {
  return Exec(db(), ctx, kUpdateEnquiry, arg);
}

platform::Status EnquiryStatements::UpdateEnquiryStatus(const Context& ctx,
                                                        const UpdateEnquiryStatusParams& arg) const {
  return Exec(db(), ctx, kUpdateEnquiryStatus, arg);
}

Result<std::vector<GetAllStatusesRow>> EnquiryStatements::GetAllStatuses(const Context& ctx) const {
  return QueryMany<GetAllStatusesRow>(db(), ctx, kGetAllStatuses);
}

Result<std::vector<Country>> EnquiryStatements::GetAllCountries(const Context& ctx) const {
  return QueryMany<Country>(db(), ctx, kGetAllCountries);
}

Result<std::vector<State>> EnquiryStatements::GetAllStates(const Context& ctx) const {
  return QueryMany<State>(db(), ctx, kGetAllStates);
}

Result<std::vector<Principle>> EnquiryStatements::GetAllPrinciples(const Context& ctx) const {
  return QueryMany<Principle>(db(), ctx, kGetAllPrinciples);
}

}  // namespace lumo::db
