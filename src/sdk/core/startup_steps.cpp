/*
 * Supplies the individual steps of SDK start-up and shut-down as a replaceable table of callbacks,
 * and holds the process-wide default client bootstrap and TLS options. DefaultStartupSteps only
 * fills the table; the work happens when a step is called. SetStartupSteps swaps the current table
 * and CurrentStartupSteps lends it out. Neither the table nor the defaults are guarded by a lock,
 * so they must be set while no other thread uses them.
 */
#include "sdk/core/startup_steps.h"

#include "crt/wrappers/api_allocator.h"
#include "crt/wrappers/api_handle.h"
#include "crt/wrappers/client_bootstrap.h"
#include "crt/wrappers/event_loop_group.h"
#include "crt/wrappers/host_resolver.h"
#include "crt/wrappers/tls_context.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/config/config_and_credentials_cache_manager.h"
#include "sdk/core/http/http_client_factory.h"
#include "sdk/core/http/uri.h"
#include "sdk/core/internal/jarn_metadata_client.h"
#include "sdk/core/monitoring/monitoring.h"
#include "sdk/core/sdk_runtime_allocator.h"
#include "sdk/core/utils/crypto/factories.h"
#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl {

namespace {
// Built on first use, so it is ready even when called during the static initialisation of another
// source file.
StartupSteps& Steps() {
  static StartupSteps steps = DefaultStartupSteps();
  return steps;
}
// Made first at start-up and destroyed last at shut-down.
Crt::ApiHandle* runtimeApiHandle = nullptr;
// Static pointers like these would hold their objects until process exit, so shut-down has to set
// both to null before the runtime handle is destroyed.
std::shared_ptr<Crt::Io::ClientBootstrap> defaultClientBootstrap;
std::shared_ptr<Crt::Io::TlsConnectionOptions> defaultTlsConnectionOptions;
}  // namespace

StartupSteps DefaultStartupSteps() {
  StartupSteps steps;
  steps.initRuntimeApiHandle = [] {
    // Held by a plain pointer, so the handle goes away only in the clean-up step and not by itself
    // at process exit.
    runtimeApiHandle = New<Crt::ApiHandle>("ApiHandle", GetSdkRuntimeAllocator());
  };
  steps.cleanupRuntimeApiHandle = [] {
    Delete(runtimeApiHandle);
    runtimeApiHandle = nullptr;
  };
  // The runtime keeps its own references on the group and the resolver for the bootstrap; the
  // objects stay idle on the driver's paths, which send through libcurl.
  steps.buildDefaultClientBootstrap = [] {
    zyl_allocator* allocator = Crt::ApiAllocator();
    Crt::Io::EventLoopGroup group(0, allocator);
    Crt::Io::DefaultHostResolver resolver(group, 8, 30, allocator);
    return std::make_shared<Crt::Io::ClientBootstrap>(group, resolver, allocator);
  };
  steps.buildDefaultTlsOptions = [] {
    zyl_allocator* allocator = Crt::ApiAllocator();
    Crt::Io::TlsContextOptions options = Crt::Io::TlsContextOptions::InitDefaultClient(allocator);
    const Crt::Io::TlsContext context(options, Crt::Io::TlsMode::CLIENT, allocator);
    auto connectionOptions =
        std::make_shared<Crt::Io::TlsConnectionOptions>(context.NewConnectionOptions());
    // Options that could not be made are left untouched but still returned, so the caller gets a
    // non-null pointer and has to test the object itself. The limit set here is 10 seconds.
    if (*connectionOptions) connectionOptions->GetUnderlyingHandle()->timeout_ms = 10000;
    return connectionOptions;
  };
  steps.initCoreErrors = [] { Client::CoreErrorsMapper::InitCoreErrorsMapper(); };
  steps.cleanupCoreErrors = [] { Client::CoreErrorsMapper::CleanupCoreErrorsMapper(); };
  steps.initConfigCache = [] {
    // The cache is created before the reader that looks values up in it is installed.
    Config::InitConfigAndCredentialsCacheManager();
    // Monitoring reads its "csm_*" keys from the configured profile.
    Monitoring::SetProfileValueReader(
        [](const std::string& key) { return Config::GetCachedConfigValue(key); });
  };
  steps.cleanupConfigCache = [] {
    // Undone in reverse order: the reader goes first, so monitoring cannot ask a cache that has
    // been cleaned up.
    Monitoring::SetProfileValueReader(nullptr);
    Config::CleanupConfigAndCredentialsCacheManager();
  };
  // Each maker is tested before use, because calling an empty std::function throws.
  steps.initCrypto = [](const StartupOptions& options) {
    using namespace Utils::Crypto;
    // The caller's factories, in the fixed order; the slots left empty get the defaults.
    if (options.makeAES_CBCFactory) SetAES_CBCFactory(options.makeAES_CBCFactory());
    if (options.makeAES_CTRFactory) SetAES_CTRFactory(options.makeAES_CTRFactory());
    if (options.makeAES_GCMFactory) SetAES_GCMFactory(options.makeAES_GCMFactory());
    if (options.makeMD5Factory) SetMD5Factory(options.makeMD5Factory());
    if (options.makeSha1Factory) SetSha1Factory(options.makeSha1Factory());
    if (options.makeSha256Factory) SetSha256Factory(options.makeSha256Factory());
    if (options.makeSha256HMACFactory) SetSha256HMACFactory(options.makeSha256HMACFactory());
    if (options.makeAES_KeyWrapFactory) SetAES_KeyWrapFactory(options.makeAES_KeyWrapFactory());
    if (options.makeSecureRandomFactory) {
      SetSecureRandomFactory(options.makeSecureRandomFactory());
    }
    // Comes last, so that the caller's factories are already in place when the defaults are filled
    // in.
    InitCrypto();
  };
  steps.cleanupCrypto = [] { Utils::Crypto::CleanupCrypto(); };
  steps.startHttp = [](const StartupOptions& options) {
    // The factory and both settings are stored before InitHttp, so that they are in force when it
    // runs. Without a maker, the factory is left as it was.
    if (options.makeHttpClientFactory) Http::SetHttpClientFactory(options.makeHttpClientFactory());
    Http::SetInitCleanupCurlFlag(options.initCurlGlobally);
    Http::URI::SetRfc3986PathEncoding(options.strictPathEncoding);
    Http::InitHttp();
  };
  steps.stopHttp = [] { Http::CleanupHttp(); };
  steps.initMetadataClient = [] {
    Internal::InstallJarnMetadataClientHooks();
    Internal::InitJarnMetadataClient();
  };
  steps.cleanupMetadataClient = [] { Internal::CleanupJarnMetadataClient(); };
  return steps;
}

// Replaces the whole table and merges nothing. To change a single step, take the result of
// DefaultStartupSteps, alter that step and pass the table in.
void SetStartupSteps(StartupSteps steps) { Steps() = std::move(steps); }

// Refers to the live table, so a later SetStartupSteps changes what the holder of this reference
// sees.
const StartupSteps& CurrentStartupSteps() { return Steps(); }

// Passing null drops the reference held here; the object lives on while another shared pointer
// holds it.
void SetDefaultClientBootstrap(std::shared_ptr<Crt::Io::ClientBootstrap> bootstrap) {
  defaultClientBootstrap = std::move(bootstrap);
}
// Returns a shared owner, or null when no default is set, so the bootstrap stays alive for the
// caller even if the default is replaced meanwhile.
std::shared_ptr<Crt::Io::ClientBootstrap> GetDefaultClientBootstrap() {
  return defaultClientBootstrap;
}
void SetDefaultTlsConnectionOptions(std::shared_ptr<Crt::Io::TlsConnectionOptions> options) {
  defaultTlsConnectionOptions = std::move(options);
}
std::shared_ptr<Crt::Io::TlsConnectionOptions> GetDefaultTlsConnectionOptions() {
  return defaultTlsConnectionOptions;
}

}  // namespace Zyl
