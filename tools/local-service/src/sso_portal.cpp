/*
 * Answers a portal call in two steps: SsoPortalOperation names the operation from method and path,
 * then HandleSsoPortal checks the bearer token and hands the call to the function for that name.
 * Those functions read a copy of the session options, so the session lock is not held while
 * credentials are minted or JSON is written. Both lists go through PortalPage, which builds the
 * paging, while a callback writes each item.
 */
#include "sso_portal.h"

#include <cctype>
#include <vector>

#include "json_text.h"

namespace quarlo_local {
namespace {

constexpr size_t kPortalDefaultPageSize = 20;

ServiceResponse PortalError(int status, std::string_view name, std::string_view message) {
  return JsonError(status, name, message, "application/json");
}

// Reads an unsigned decimal number. The limit of 9 digits caps the value at 999999999, so the sum
// cannot overflow even a 32-bit size_t. On failure `value` may hold the digits read so far ("12a"
// leaves 12), so it counts only when the result is true.
bool PortalDecimal(const std::string& text, size_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

// The page [first, first + size) of `count` items, from the paging parameters; false when they
// are not numbers (a page size of 0 is refused too).
// One page of `items` under `list_key`, from the paging parameters ("next_token" is the index of
// the page's first item), with "nextToken" while items remain; a parameter that is no number (or a
// page size of 0) is refused.
template <typename Item, typename WriteItem>
ServiceResponse PortalPage(const SsoPortalRequest& request, const std::vector<Item>& items,
                           const char* list_key, WriteItem write_item) {
  size_t first = 0;
  size_t size = kPortalDefaultPageSize;
  // An empty parameter keeps its default. PortalDecimal fills `first` before it is compared with
  // the list size, so the order inside the condition matters. A next_token equal to the list size
  // is accepted and gives an empty page.
  if ((!request.next_token.empty() && (!PortalDecimal(request.next_token, first) || first > items.size())) ||
      (!request.max_result.empty() && (!PortalDecimal(request.max_result, size) || size == 0))) {
    return PortalError(400, "InvalidRequestException", "next_token and max_result are page numbers.");
  }
  // The subtraction cannot wrap, because `first` was checked to be at most the list size. With 25
  // items and no parameters the first page holds items 0 to 19 and names "20" as nextToken; that
  // token gives first 20 and size 5, and as 25 < 25 is false no further token is written.
  if (size > items.size() - first) size = items.size() - first;
  ServiceResponse response;
  response.content_type = "application/json";
  JsonWriter writer(response.body);
  writer.BeginObject();
  if (first + size < items.size()) writer.Key("nextToken").String(std::to_string(first + size));
  writer.Key(list_key).BeginArray();
  for (size_t i = first; i < first + size; ++i) write_item(writer, items[i]);
  writer.EndArray().EndObject();
  return response;
}

// Only the seeded pair of account and role gets credentials. The extra accounts and extra roles
// appear in the lists, but asking for their credentials answers 403.
ServiceResponse RoleCredentials(const SsoPortalRequest& request, const SsoOptions& options,
                                std::chrono::seconds lifetime, CredentialMint& mint) {
  if (request.account_id != options.account_id || request.role_name != options.role_name) {
    return PortalError(403, "ForbiddenException", "No access");
  }
  const MintedCredentials minted = mint.Mint(lifetime, "sso:" + request.role_name);
  // The expiration is written as an integer of milliseconds, not seconds: 1700000000 s becomes
  // 1700000000000.
  const int64_t expiration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(minted.expiration.time_since_epoch()).count();
  ServiceResponse response;
  response.content_type = "application/json";
  JsonWriter writer(response.body);
  // The helper writes into the open "roleCredentials" object and returns the writer, so
  // "expiration" lands beside the keys. The two EndObject calls close the inner object, then the
  // outer one.
  WriteMintedKeyMembersCamelCase(writer.BeginObject().Key("roleCredentials").BeginObject(), minted)
      .Key("expiration")
      .Int(expiration_ms)
      .EndObject()
      .EndObject();
  return response;
}

// The list is rebuilt on each call in the same order. As page tokens are indexes into it, that
// order must not change between two pages.
ServiceResponse Accounts(const SsoPortalRequest& request, const SsoOptions& options) {
  std::vector<SsoAccount> accounts = {{options.account_id, "Quarlo local", "sso@quarlo.local"}};
  accounts.insert(accounts.end(), options.extra_accounts.begin(), options.extra_accounts.end());
  return PortalPage(request, accounts, "accountList", [](JsonWriter& writer, const SsoAccount& account) {
    writer.BeginObject()
        .Key("accountId")
        .String(account.account_id)
        .Key("accountName")
        .String(account.account_name)
        .Key("emailAddress")
        .String(account.email_address)
        .EndObject();
  });
}

// An account other than the seeded one, even a listed extra account, gets an empty role list
// rather than an error.
ServiceResponse Roles(const SsoPortalRequest& request, const SsoOptions& options) {
  std::vector<std::string> roles;
  if (request.account_id == options.account_id) {
    roles.push_back(options.role_name);
    roles.insert(roles.end(), options.extra_role_names.begin(), options.extra_role_names.end());
  }
  return PortalPage(request, roles, "roleList", [&request](JsonWriter& writer, const std::string& role) {
    writer.BeginObject().Key("roleName").String(role).Key("accountId").String(request.account_id).EndObject();
  });
}

}  // namespace

std::string SsoPortalOperation(const std::string& method, const std::string& path) {
  if (method == "GET" && path == kSsoPortalCredentialsPath) return "GetRoleCredentials";
  if (method == "GET" && path == kSsoPortalAccountsPath) return "ListAccounts";
  if (method == "GET" && path == kSsoPortalRolesPath) return "ListAccountRoles";
  if (method == "POST" && path == kSsoPortalLogoutPath) return "Logout";
  return "";
}

// `operation` must be a name that SsoPortalOperation returned, other than "": whatever is not one
// of the three names tested below is handled as Logout.
ServiceResponse HandleSsoPortal(const std::string& operation, const SsoPortalRequest& request,
                                SsoSessions& sessions, std::chrono::seconds lifetime, CredentialMint& mint) {
  if (request.bearer_token.empty() || !sessions.AccessTokenValid(request.bearer_token)) {
    return PortalError(401, "UnauthorizedException", "Session token not found or invalid");
  }
  const SsoOptions options = sessions.Options();
  if (operation == "GetRoleCredentials") return RoleCredentials(request, options, lifetime, mint);
  if (operation == "ListAccounts") return Accounts(request, options);
  if (operation == "ListAccountRoles") return Roles(request, options);
  // The result can be ignored: if the token expired or another call ended it since the check
  // above, it is no longer accepted either way, and the answer is the same empty body.
  sessions.Logout(request.bearer_token);
  ServiceResponse response;
  response.content_type = "application/json";
  return response;
}

}  // namespace quarlo_local
