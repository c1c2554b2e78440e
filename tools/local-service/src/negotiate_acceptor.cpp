/*
 * Checks one Negotiate token against a keytab and tells who the client is. The Base64 text is
 * decoded, an accepting credential is taken from the keytab, and a single gss_accept_sec_context
 * call must complete the exchange; the client's name and the library's reply, encoded again, form
 * the result. No context is kept between calls, so an exchange that needs a second token from the
 * client yields nothing.
 */
#include "negotiate_acceptor.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <openssl/evp.h>

namespace quarlo_local {

namespace {

std::optional<std::string> DecodeNegotiateBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  size_t size = static_cast<size_t>(written);
  // EVP_DecodeBlock counts padding as decoded bytes, so each trailing "=" takes one off: "QQ=="
  // reports 3 bytes, and less 2 that leaves the 1 real byte.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  bytes.resize(size);
  return bytes;
}

std::string EncodeNegotiateBase64(const void* data, size_t size) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 4 bytes need 4 * 2 + 1 = 9, of which the resize keeps 8.
  std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      static_cast<const unsigned char*>(data), static_cast<int>(size));
  encoded.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return encoded;
}

}  // namespace

std::optional<NegotiateResult> AcceptNegotiateToken(const std::string& base64_token,
                                                    const std::filesystem::path& keytab) {
  const auto token = DecodeNegotiateBase64(base64_token);
  if (!token || keytab.empty()) return std::nullopt;

  OM_uint32 minor = 0;
  const std::string keytab_text = keytab.string();
  // Names this keytab for the call in place of the process default. The element points into
  // keytab_text, which must therefore outlive the acquire.
  gss_key_value_element_desc element{"keytab", keytab_text.c_str()};
  gss_key_value_set_desc store{1, &element};
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  if (gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT,
                            &store, &credential, nullptr, nullptr) != GSS_S_COMPLETE) {
    return std::nullopt;
  }

  gss_buffer_desc input{token->size(), const_cast<char*>(token->data())};
  gss_buffer_desc output{0, nullptr};
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_name_t client = GSS_C_NO_NAME;
  OM_uint32 flags = 0;
  gss_cred_id_t delegated = GSS_C_NO_CREDENTIAL;
  const OM_uint32 major =
      gss_accept_sec_context(&minor, &context, credential, &input, GSS_C_NO_CHANNEL_BINDINGS,
                             &client, nullptr, &output, &flags, nullptr, &delegated);
  std::optional<NegotiateResult> result;
  if (major == GSS_S_COMPLETE) {
    gss_buffer_desc name{0, nullptr};
    if (gss_display_name(&minor, client, &name, nullptr) == GSS_S_COMPLETE) {
      result = NegotiateResult{};
      result->principal.assign(static_cast<const char*>(name.value), name.length);
      result->response_token = EncodeNegotiateBase64(output.value, output.length);
      result->delegated = (flags & GSS_C_DELEG_FLAG) != 0 || delegated != GSS_C_NO_CREDENTIAL;
      gss_release_buffer(&minor, &name);
    }
  }
  // Reached after a refusal as well, since a failed accept can still leave an output token or a
  // partly built context to free.
  gss_release_buffer(&minor, &output);
  gss_release_name(&minor, &client);
  if (delegated != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &delegated);
  if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
  gss_release_cred(&minor, &credential);
  return result;
}

}  // namespace quarlo_local
