/*
 * Tests client bootstraps and TLS contexts on a running ApiHandle. A bootstrap is tied to the
 * event loop group and resolver it was given, and is destroyed both with and without waiting for
 * the runtime. TLS goes from options to a context to connection options, and a failure at the
 * context is kept as a stored error and passed on as empty connection options. In each test the
 * handle comes first, so it is destroyed last, after the objects that use the runtime.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/io.h>
#include <zyl/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <string>

#include "crt/recording_logger.h"
#include "crt/wrappers/api_allocator.h"
#include "crt/wrappers/api_handle.h"
#include "crt/wrappers/client_bootstrap.h"
#include "crt/wrappers/event_loop_group.h"
#include "crt/wrappers/host_resolver.h"
#include "crt/wrappers/tls_context.h"

namespace {

namespace Io = Zyl::Crt::Io;
using Zyl::Crt::ApiHandle;

class IoWrappersTest : public ::testing::Test {
 protected:
  // The handle's end leaves no allocator set, so the default one is put back for later tests.
  void TearDown() override { Zyl::Crt::SetApiAllocator(zyl_default_allocator()); }
};

TEST_F(IoWrappersTest, BootstrapsShutDownWithOrWithoutWaiting) {
  ApiHandle handle;
  // The order matters: the resolver uses the group and the bootstraps use both, and locals are
  // destroyed in reverse.
  Io::EventLoopGroup group(1);
  Io::DefaultHostResolver resolver(group, 8, 30);
  {
    Io::ClientBootstrap bootstrap(group, resolver);
    ASSERT_TRUE(bootstrap);
    EXPECT_EQ(bootstrap.LastError(), 0);
    zyl_client_bootstrap* runtime = bootstrap.GetUnderlyingHandle();
    EXPECT_EQ(runtime->event_loop_group, group.Handle());
    EXPECT_EQ(runtime->host_resolver, resolver.Handle());
    // The bootstrap takes this from the resolver it was given, which was built with 30.
    EXPECT_EQ(runtime->host_resolver_config.max_ttl, 30u);
    // Makes the destructor at the end of this scope block; the second bootstrap leaves this call
    // out.
    bootstrap.EnableBlockingShutdown();
  }  // waits until the runtime reports the end
  {
    // Without waiting the destructor returns at once; the runtime frees the callback data when
    // it is done (the sanitizer's leak check sees it go).
    Io::ClientBootstrap bootstrap(group, resolver);
    ASSERT_TRUE(bootstrap);
  }
}

TEST_F(IoWrappersTest, TlsContextsAndTheirConnectionOptions) {
  ApiHandle handle;
  Io::TlsContextOptions options = Io::TlsContextOptions::InitDefaultClient();
  ASSERT_TRUE(options);
  EXPECT_TRUE(options.GetUnderlyingHandle()->verify_peer);
  const Io::TlsContext context(options, Io::TlsMode::CLIENT);
  ASSERT_TRUE(context) << context.GetInitializationError();
  Io::TlsConnectionOptions connection = context.NewConnectionOptions();
  ASSERT_TRUE(connection);
  // The connection options refer to the same runtime context as the wrapper that made them.
  EXPECT_EQ(connection.GetUnderlyingHandle()->ctx, context.GetUnderlyingHandle());
  // Nothing in this test sets a timeout, so this is the default: 10000 ms, or 10 seconds.
  EXPECT_EQ(connection.GetUnderlyingHandle()->timeout_ms, 10000u);

  // Moving hands the whole record over and leaves the source holding nothing.
  Io::TlsConnectionOptions moved(std::move(connection));
  EXPECT_TRUE(moved);
  EXPECT_FALSE(connection);  // NOLINT: the moved-from state is the point
  EXPECT_EQ(connection.GetUnderlyingHandle()->ctx, nullptr);
  Io::TlsConnectionOptions empty;
  // Moving from options that never held a context must work too and give another empty object.
  Io::TlsConnectionOptions fromEmpty(std::move(empty));
  EXPECT_FALSE(fromEmpty);
}

TEST_F(IoWrappersTest, AContextThatFailedGivesEmptyOptionsWithOneLine) {
  ApiHandle handle;
  Io::TlsContextOptions options = Io::TlsContextOptions::InitDefaultClient();
  // A cipher preference the platform does not offer makes the creation fail.
  options.GetUnderlyingHandle()->cipher_pref = static_cast<zyl_tls_cipher_pref>(1);
  const Io::TlsContext context(options, Io::TlsMode::CLIENT);
  // The constructor doesn't throw; the object tests false and keeps the error code for the caller
  // to read.
  EXPECT_FALSE(context);
  EXPECT_EQ(context.GetUnderlyingHandle(), nullptr);
  EXPECT_EQ(context.GetInitializationError(), ZYL_IO_TLS_CIPHER_PREF_UNSUPPORTED);

  // Installed after the context has failed, so the lines logged by that failure don't count
  // towards the single line expected below.
  crt_test::RecordingLogger log;
  {
    // Lives in its own scope so that the destruction of empty options is logged as well, if it
    // logs at all, before the lines are counted.
    Io::TlsConnectionOptions connection = context.NewConnectionOptions();
    EXPECT_FALSE(connection);
    EXPECT_EQ(connection.GetUnderlyingHandle()->ctx, nullptr);
  }
  ASSERT_EQ(log.Lines().size(), 1u) << log.Joined();
  EXPECT_EQ(log.Lines()[0].text,
            "Trying to call TlsContext::NewConnectionOptions from an invalid TlsContext.");
  EXPECT_EQ(log.Lines()[0].subject, 1028u);
  EXPECT_EQ(log.Lines()[0].level, ZYL_LL_ERROR);
}

}  // namespace
