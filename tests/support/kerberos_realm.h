#pragma once
// A throw-away Kerberos realm on loopback: a KDC of the system's packages started from a
// temporary folder with its own krb5.conf and kdc.conf (no DNS, no reverse look-up, no name
// canonicalisation), a user, the service principals HTTP/localhost and HTTP/127.0.0.1 with a
// keytab for the local service, and a ticket cache. While it lives, KRB5_CONFIG, KRB5CCNAME and the
// replay-cache type point there, for the driver and the service in this process and for the
// programs it starts.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/scoped_environment_variable.h"
#include "support/temp_dir.h"

namespace quarlo::testing {

class KerberosRealm {
 public:
  static constexpr const char* kRealm = "QUARLO.TEST";
  static constexpr const char* kUser = "ana@QUARLO.TEST";

  // Throws std::runtime_error, naming the step and its log, when the realm cannot be made.
  KerberosRealm();
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  // True when the KDC programs are installed.
  static bool Available();

  std::string ServiceKeytab() const { return folder_.File("http.keytab"); }
  std::string Cache() const { return folder_.File("cache"); }
  // A ticket for kUser in the cache (kinit from the user's keytab); kdestroy empties it again.
  void ObtainTicket();
  void DestroyTickets();

 private:
  void Run(const std::vector<std::string>& arguments, const char* step);

  TempDir folder_;
  int port_ = 0;
  pid_t kdc_ = -1;
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> environment_;
};

}  // namespace quarlo::testing
