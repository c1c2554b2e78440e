// The form bodies and headers of the token service's requests, and the presigned form that a
// body holding an assertion or a token refuses.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/clients/sts/sts_requests.h"
#include "sdk/core/http/uri.h"

namespace {

using Zyl::STS::Model::AssumeRoleRequest;
using Zyl::STS::Model::AssumeRoleWithSAMLRequest;
using Zyl::STS::Model::AssumeRoleWithWebIdentityRequest;
using Zyl::STS::Model::GetCallerIdentityRequest;
using Zyl::STS::Model::GetSessionTokenRequest;
using Zyl::STS::Model::PolicyReference;
using Zyl::STS::Model::ProvidedContext;
using Zyl::STS::Model::Tag;

// A null argument skips the setter, so the member stays unset. That is not the same as passing "":
// an unset member is left out of the body, while a set but empty text still writes its name, as
// ExternalId does in the cases below.
Tag MakeStsTag(const char* key, const char* value) {
  Tag tag;
  if (key != nullptr) tag.SetKey(key);
  if (value != nullptr) tag.SetValue(value);
  return tag;
}

PolicyReference MakeStsPolicyReference(const std::string& nuv) {
  PolicyReference reference;
  reference.SetNuv(nuv);
  return reference;
}

ProvidedContext MakeStsProvidedContext(const std::string& provider, const std::string& assertion) {
  ProvidedContext context;
  context.SetProviderNuv(provider);
  context.SetContextAssertion(assertion);
  return context;
}

// The whole body is compared as one string, so the order of the members, the separators, the
// encoding and the absence of extra pairs are all pinned at once.
TEST(STSFormBodies, WriteTheSetMembersInDeclarationOrderBetweenActionAndVersion) {
  const struct {
    const char* what;
    // Returning the finished text from a function lets requests of different types share one
    // table, and each request is built only when the loop reaches its case.
    std::function<std::string()> body;
    std::string expected;
  } cases[] = {
      {"empty AssumeRole", [] { return AssumeRoleRequest().SerializePayload(); },
       "Action=AssumeRole&Version=2011-06-15"},
      {"empty AssumeRoleWithSAML", [] { return AssumeRoleWithSAMLRequest().SerializePayload(); },
       "Action=AssumeRoleWithSAML&Version=2011-06-15"},
      {"empty AssumeRoleWithWebIdentity",
       [] { return AssumeRoleWithWebIdentityRequest().SerializePayload(); },
       "Action=AssumeRoleWithWebIdentity&Version=2011-06-15"},
      {"empty GetCallerIdentity", [] { return GetCallerIdentityRequest().SerializePayload(); },
       "Action=GetCallerIdentity&Version=2011-06-15"},
      {"empty text and set order",
       [] {
         AssumeRoleRequest r;
         // An empty text counts as set, so the name is written with nothing after its equals sign.
         r.SetExternalId("");
         r.SetRoleSessionName("s");  // set after, written before
         return r.SerializePayload();
       },
       "Action=AssumeRole&RoleSessionName=s&ExternalId=&Version=2011-06-15"},
      {"reserved characters in upper-case hex, a space as %20",
       [] {
         AssumeRoleWithSAMLRequest r;
         r.SetRoleNuv("nuv:qor:role/a b");
         // Unencoded, this value would break the pair apart: PrincipalNuv would read as "p" and a
         // stray pair "q=r" would follow.
         r.SetPrincipalNuv("p&q=r");
         // Form decoding turns a bare "+" into a space, which would corrupt base64 text, so it has
         // to travel as %2B.
         r.SetSAMLAssertion("PHN+/a==");
         return r.SerializePayload();
       },
       "Action=AssumeRoleWithSAML&RoleNuv=nuv%3Aqor%3Arole%2Fa%20b&PrincipalNuv=p%26q%3Dr"
       "&SAMLAssertion=PHN%2B%2Fa%3D%3D&Version=2011-06-15"},
      {"UTF-8 bytes each encoded, the value cut at a NUL",
       [] {
         AssumeRoleWithWebIdentityRequest r;
         // The two bytes of one accented letter become %C3 and %A9, while "-", "~", "." and "_"
         // are unreserved and pass through as they are.
         r.SetRoleSessionName("\xC3\xA9-~._");
         // The explicit length 5 carries the NUL and "cd" into the request. Built from the bare
         // literal, the string would already end after "ab" and the case would not exercise the
         // cut in the serializer.
         r.SetProviderId(std::string("ab\0cd", 5));
         return r.SerializePayload();
       },
       "Action=AssumeRoleWithWebIdentity&RoleSessionName=%C3%A9-~._&ProviderId=ab"
       "&Version=2011-06-15"},
      {"DurationSeconds 0",
       [] {
         AssumeRoleWithSAMLRequest r;
         // Whether the member is written depends on the setter having been called and not on the
         // value: zero appears here, while the untouched request above writes no DurationSeconds.
         r.SetDurationSeconds(0);
         return r.SerializePayload();
       },
       "Action=AssumeRoleWithSAML&DurationSeconds=0&Version=2011-06-15"},
      {"DurationSeconds negative",
       [] {
         AssumeRoleWithWebIdentityRequest r;
         // The body carries the number as given; a negative duration is neither dropped nor
         // clamped.
         r.SetDurationSeconds(-3600);
         return r.SerializePayload();
       },
       "Action=AssumeRoleWithWebIdentity&DurationSeconds=-3600&Version=2011-06-15"},
      {"tags with members unset keep their numbers",
       [] {
         AssumeRoleRequest r;
         r.AddTags(MakeStsTag("team", nullptr));
         // This tag writes no pair at all but still uses up number 2, so the next one is written
         // as member.3 and not as member.2.
         r.AddTags(MakeStsTag(nullptr, nullptr));
         r.AddTags(MakeStsTag("cost center", "42/a"));
         return r.SerializePayload();
       },
       "Action=AssumeRole&Tags.member.1.Key=team&Tags.member.3.Key=cost%20center"
       "&Tags.member.3.Value=42%2Fa&Version=2011-06-15"},
      {"a list flagged but empty",
       [] {
         AssumeRoleRequest r;
         // Unlike an empty text, an empty list leaves no trace: pairs are written per element, and
         // there is none to number.
         r.SetPolicyNuvs({});
         r.SetTransitiveTagKeys({});
         return r.SerializePayload();
       },
       "Action=AssumeRole&Version=2011-06-15"},
      {"policy references and transitive keys in list order",
       [] {
         AssumeRoleRequest r;
         r.SetRoleNuv("r");
         // Numbering starts at 1, and the space in "p 3" shows that values inside a list are
         // encoded like the plain ones.
         r.SetPolicyNuvs({MakeStsPolicyReference("p1"), MakeStsPolicyReference("p2"),
                          MakeStsPolicyReference("p 3")});
         r.SetPolicy("{}");
         // Elements that are plain texts end at their number, as in TransitiveTagKeys.member.1,
         // whereas a structure adds the name of its member after it.
         r.SetTransitiveTagKeys({"k1", "k2"});
         return r.SerializePayload();
       },
       "Action=AssumeRole&RoleNuv=r&PolicyNuvs.member.1.nuv=p1&PolicyNuvs.member.2.nuv=p2"
       "&PolicyNuvs.member.3.nuv=p%203&Policy=%7B%7D&TransitiveTagKeys.member.1=k1"
       "&TransitiveTagKeys.member.2=k2&Version=2011-06-15"},
      {"provided contexts in order, provider before assertion",
       [] {
         AssumeRoleRequest r;
         r.SetSourceIdentity("me");
         // The members of one context are written together under its number before the next number
         // starts.
         r.AddProvidedContexts(MakeStsProvidedContext("nuv:a", "x=="));
         r.AddProvidedContexts(MakeStsProvidedContext("nuv:b", "y"));
         return r.SerializePayload();
       },
       "Action=AssumeRole&SourceIdentity=me&ProvidedContexts.member.1.ProviderNuv=nuv%3Aa"
       "&ProvidedContexts.member.1.ContextAssertion=x%3D%3D"
       "&ProvidedContexts.member.2.ProviderNuv=nuv%3Ab"
       "&ProvidedContexts.member.2.ContextAssertion=y&Version=2011-06-15"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.body(), c.expected) << c.what;
}

// A request that brings a content type of its own.
class StsRequestWithItsOwnContentType : public GetCallerIdentityRequest {
 protected:
  // The key is spelled exactly like the one the service's own headers use, so the two compete for
  // the same entry in the collection.
  Zyl::Http::HeaderValueCollection GetRequestSpecificHeaders() const override {
    return {{"content-type", "text/plain"}};
  }
};

TEST(STSFormBodies, HeadersAddTheFormTypeAndVersionWithoutReplacingTheRequestsOwn) {
  const Zyl::Http::HeaderValueCollection plain = AssumeRoleRequest().GetHeaders();
  // Comparing the whole collection also fails on a header that nobody expected, which two single
  // lookups would miss.
  EXPECT_EQ(plain,
            (Zyl::Http::HeaderValueCollection{{"content-type", "application/x-www-form-urlencoded"},
                                              {"x-qor-api-version", "2011-06-15"}}));
  const Zyl::Http::HeaderValueCollection own = StsRequestWithItsOwnContentType().GetHeaders();
  // The value from the request wins over the form type, while the version, which the request did
  // not bring, is still added.
  EXPECT_EQ(own.at("content-type"), "text/plain");
  EXPECT_EQ(own.at("x-qor-api-version"), "2011-06-15");
}

TEST(STSFormBodies, OnlyABodyWithoutSecretsGoesIntoAPresignedUrl) {
  Zyl::Http::URI plain("https://sts.zylapis.com");
  AssumeRoleRequest chaining;
  chaining.SetRoleNuv("nuv:qor:role/r");
  // The serialized body becomes the query of the URL, with the same order and encoding as in the
  // body.
  chaining.PutToPresignedUrl(plain);
  EXPECT_EQ(plain.GetURIString(),
            "https://sts.zylapis.com?Action=AssumeRole&RoleNuv=nuv%3Aqor%3Arole%2Fr"
            "&Version=2011-06-15");

  // The refusal follows from the members that are set and not from the request's type: two of the
  // requests below are AssumeRole requests like the accepted one, but hold a token code or a
  // provided context.
  AssumeRoleWithSAMLRequest saml;
  saml.SetSAMLAssertion("assertion-text");
  AssumeRoleWithWebIdentityRequest identity;
  identity.SetWebIdentityToken("token-text");
  AssumeRoleRequest code;
  code.SetTokenCode("123456");
  AssumeRoleRequest contexts;
  contexts.AddProvidedContexts(MakeStsProvidedContext("nuv:p", "context-text"));
  GetSessionTokenRequest session;
  session.SetTokenCode("654321");
  const Zyl::STS::STSRequest* secrets[] = {&saml, &identity, &code, &contexts, &session};
  for (const Zyl::STS::STSRequest* request : secrets) {
    Zyl::Http::URI uri("https://sts.zylapis.com");
    request->PutToPresignedUrl(uri);
    // A refused URL ends up equal to a default-constructed one, so even the host it started with
    // is gone and no half-built address is left to use.
    EXPECT_EQ(uri.GetURIString(), Zyl::Http::URI().GetURIString())
        << request->GetServiceRequestName();
    // This search can only catch the values ending in "-text"; for the two requests with a numeric
    // token code, the comparison above is what shows that nothing got through.
    EXPECT_EQ(uri.GetURIString().find("-text"), std::string::npos);
  }
}

}  // namespace
