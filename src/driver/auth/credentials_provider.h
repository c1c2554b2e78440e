#pragma once
// The base of the driver's sign-in providers. A connection holds one in a shared pointer and hands
// a copy to its query-service client; the sign-in subsystem derives the real providers.

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
};
