/*
 * Checks the conversion between the storage client's enumeration values and their texts, in both
 * directions. Modelled texts must give fixed small numbers, and those numbers must give the texts
 * back. A text that is not modelled becomes a number outside that range and is recorded in a
 * process-wide overflow container, from which the writing direction recovers it. The fixture sets
 * that container up before each of its tests and removes it afterwards. The final test runs
 * without the container and shows the fallback: unknown texts read as NOT_SET and unknown numbers
 * write an empty text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sdk/clients/brelk/model/archive_status.h"
#include "sdk/clients/brelk/model/bucket_location_constraint.h"
#include "sdk/clients/brelk/model/checksum_algorithm.h"
#include "sdk/clients/brelk/model/checksum_mode.h"
#include "sdk/clients/brelk/model/event.h"
#include "sdk/clients/brelk/model/expiration_status.h"
#include "sdk/clients/brelk/model/grantee_type.h"
#include "sdk/clients/brelk/model/inventory_format.h"
#include "sdk/clients/brelk/model/inventory_optional_field.h"
#include "sdk/clients/brelk/model/object_canned_acl.h"
#include "sdk/clients/brelk/model/object_lock_legal_hold_status.h"
#include "sdk/clients/brelk/model/object_lock_mode.h"
#include "sdk/clients/brelk/model/object_storage_class.h"
#include "sdk/clients/brelk/model/permission.h"
#include "sdk/clients/brelk/model/request_charged.h"
#include "sdk/clients/brelk/model/request_payer.h"
#include "sdk/clients/brelk/model/server_side_encryption.h"
#include "sdk/clients/brelk/model/storage_class.h"
#include "sdk/clients/brelk/model/transition_storage_class.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/hashing_utils.h"

using namespace Zyl::Brelk::Model;

namespace {

// Turns a value into its number, so that tests can compare it with literals and also look at
// values that have no enumerator, such as the hash of an unknown text.
template <typename Enum>
int32_t Value(Enum value) {
  return static_cast<int32_t>(value);
}

// GoogleTest builds a new fixture object for each test, so the container is set up and torn down
// once per test and texts recorded by one test do not carry over to the next.
class BrelkEnumerations : public ::testing::Test {
 protected:
  BrelkEnumerations() { Zyl::InitEnumOverflowContainer(); }
  // The test without a container runs in the same process and asserts that the global pointer is
  // null, so leaving this out would break it whenever it ran after a fixture test.
  ~BrelkEnumerations() override { Zyl::CleanupEnumOverflowContainer(); }
};

// Texts that several enumerations share get each enumeration's own number; 0 marks a text the
// enumeration does not model (it then keeps a value outside the modelled range).
TEST_F(BrelkEnumerations, EachEnumerationNumbersItsOwnTexts) {
  const struct {
    const char* text;
    // One column per enumeration. `TUNDREL` is 6, 3 and 1 in the first three, so a mapper that
    // used another enumeration's numbering would be caught.
    int32_t storage, objectStorage, transition, inventoryOptional;
  } cases[] = {
      {"STANDARD", 1, 1, 0, 0},
      {"TUNDREL", 6, 3, 1, 0},
      {"STANDARD_IA", 3, 4, 2, 0},
      {"TUNDREL_IR", 9, 9, 6, 0},
      {"EXPRESS_ONEZONE", 11, 11, 0, 0},
      {"StorageClass", 0, 0, 0, 3},
      {"ObjectOwner", 0, 0, 0, 15},
  };
  // `last` is the highest modelled number of the enumeration. An expected 0 is not compared as a
  // number; it selects the range check instead.
  const auto expect = [](int32_t value, int32_t expected, int32_t last, const char* text) {
    if (expected != 0) {
      EXPECT_EQ(value, expected) << text;
    } else {
      // The refused range is 0 to `last`, so a result of 0 fails as well: with the container in
      // place an unknown text must keep a value of its own. `StorageClass` read as a storage class
      // has to fall outside 0 to 11.
      EXPECT_TRUE(value < 0 || value > last) << text << " gave " << value;
    }
  };
  for (const auto& c : cases) {
    expect(Value(StorageClassMapper::GetStorageClassForName(c.text)), c.storage, 11, c.text);
    expect(Value(ObjectStorageClassMapper::GetObjectStorageClassForName(c.text)), c.objectStorage, 11, c.text);
    expect(Value(TransitionStorageClassMapper::GetTransitionStorageClassForName(c.text)), c.transition, 6,
           c.text);
    expect(Value(InventoryOptionalFieldMapper::GetInventoryOptionalFieldForName(c.text)),
           c.inventoryOptional, 15, c.text);
  }
}

// A few texts of the other enumerations, first, last and punctuated ones among them.
TEST_F(BrelkEnumerations, ModelledTextsMapToTheirValues) {
  // These numbers are written as literals, so renumbering an enumeration fails here even if its
  // texts are still recognised.
  EXPECT_EQ(Value(ServerSideEncryptionMapper::GetServerSideEncryptionForName("AES256")), 1);
  EXPECT_EQ(Value(ServerSideEncryptionMapper::GetServerSideEncryptionForName("zyl:kms")), 2);
  // The whole text is compared: a name that begins with another is not taken for it.
  EXPECT_EQ(Value(ServerSideEncryptionMapper::GetServerSideEncryptionForName("zyl:kms:dsse")), 3);
  EXPECT_EQ(Value(ObjectLockLegalHoldStatusMapper::GetObjectLockLegalHoldStatusForName("ON")), 1);
  EXPECT_EQ(Value(ObjectLockLegalHoldStatusMapper::GetObjectLockLegalHoldStatusForName("OFF")), 2);
  EXPECT_EQ(Value(ObjectLockModeMapper::GetObjectLockModeForName("GOVERNANCE")), 1);
  EXPECT_EQ(Value(ObjectLockModeMapper::GetObjectLockModeForName("COMPLIANCE")), 2);
  EXPECT_EQ(Value(BucketLocationConstraintMapper::GetBucketLocationConstraintForName("af-south-1")), 1);
  EXPECT_EQ(Value(BucketLocationConstraintMapper::GetBucketLocationConstraintForName("EU")), 14);
  EXPECT_EQ(Value(BucketLocationConstraintMapper::GetBucketLocationConstraintForName("us-east-1")), 30);
  EXPECT_EQ(Value(EventMapper::GetEventForName("brelk:ReducedRedundancyLostObject")), 1);
  // The asterisk is an ordinary character of this text, not a pattern.
  EXPECT_EQ(Value(EventMapper::GetEventForName("brelk:ObjectCreated:*")), 2);
  EXPECT_EQ(Value(EventMapper::GetEventForName("brelk:ObjectTagging:Delete")), 27);
  EXPECT_EQ(Value(PermissionMapper::GetPermissionForName("READ_ACP")), 5);
  EXPECT_EQ(Value(GranteeTypeMapper::GetGranteeTypeForName("VeltroCustomerByEmail")), 2);
  EXPECT_EQ(Value(ExpirationStatusMapper::GetExpirationStatusForName("Disabled")), 2);
  EXPECT_EQ(Value(InventoryFormatMapper::GetInventoryFormatForName("Parquet")), 3);
  EXPECT_EQ(Value(ArchiveStatusMapper::GetArchiveStatusForName("DEEP_ARCHIVE_ACCESS")), 2);
  EXPECT_EQ(Value(RequestChargedMapper::GetRequestChargedForName("requester")), 1);
  EXPECT_EQ(Value(ChecksumAlgorithmMapper::GetChecksumAlgorithmForName("SHA256")), 4);
}

TEST_F(BrelkEnumerations, WrittenEnumerationsGiveTheirTexts) {
  EXPECT_EQ(RequestPayerMapper::GetNameForRequestPayer(RequestPayer::REQUESTER), "requester");
  EXPECT_EQ(ChecksumModeMapper::GetNameForChecksumMode(ChecksumMode::ENABLED), "ENABLED");
  // The casts go in by number, which ties the writing direction to the same numbering as the
  // reading one: 3 gives `zyl:kms:dsse` here, and that text gave 3 above.
  EXPECT_EQ(ObjectCannedACLMapper::GetNameForObjectCannedACL(static_cast<ObjectCannedACL>(5)), "zyl-exec-read");
  EXPECT_EQ(ObjectCannedACLMapper::GetNameForObjectCannedACL(static_cast<ObjectCannedACL>(7)),
            "bucket-owner-full-control");
  EXPECT_EQ(ServerSideEncryptionMapper::GetNameForServerSideEncryption(static_cast<ServerSideEncryption>(3)),
            "zyl:kms:dsse");
  EXPECT_EQ(StorageClassMapper::GetNameForStorageClass(static_cast<StorageClass>(6)), "TUNDREL");
  EXPECT_EQ(ChecksumAlgorithmMapper::GetNameForChecksumAlgorithm(static_cast<ChecksumAlgorithm>(2)), "CRC32C");
  EXPECT_EQ(StorageClassMapper::GetNameForStorageClass(StorageClass::NOT_SET), "");
}

// "P/" shares the hash of "ON"; "on" differs only in letter case; the third text holds a NUL
// after "ON", where the hash stops. None of them is the modelled value.
TEST_F(BrelkEnumerations, UnknownTextsAreKeptLoggedAndWrittenBack) {
  // The case needs a real collision, hence ASSERT. Taking 31 times the hash so far plus the next
  // character, `P/` is 80 * 31 + 47 = 2527 and `ON` is 79 * 31 + 78 = 2527.
  ASSERT_EQ(Zyl::Utils::HashingUtils::HashString("P/"), Zyl::Utils::HashingUtils::HashString("ON"));
  // Has to exist before the loop, since the warnings are logged while the texts are being parsed.
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Warn);
  // The explicit length 4 keeps the NUL and the `x`; built from the pointer alone, the string
  // would end at the NUL and be the modelled `ON`.
  for (const std::string& text : {std::string("P/"), std::string("on"), std::string("ON\0x", 4)}) {
    const ObjectLockLegalHoldStatus value =
        ObjectLockLegalHoldStatusMapper::GetObjectLockLegalHoldStatusForName(text);
    // The two modelled values are 1 and 2, so 0 to 2 is the range to stay out of. A mapper that
    // trusted the hash alone would return 1 for `P/`.
    EXPECT_TRUE(Value(value) < 0 || Value(value) > 2) << text << " gave " << Value(value);
    // Compares length and content, so the text with the NUL must come back with all four
    // characters.
    EXPECT_EQ(ObjectLockLegalHoldStatusMapper::GetNameForObjectLockLegalHoldStatus(value), text);
  }
  // Outside the collision range an unknown text's value is its hash.
  EXPECT_EQ(Value(ObjectLockLegalHoldStatusMapper::GetObjectLockLegalHoldStatusForName("on")), 3551);
  bool warned = false;
  for (const std::string& line : log.Lines()) {
    // All three parts must stand in the same line. Only the warning for `P/` is looked for, and
    // other captured lines are passed over.
    warned = warned || (line.find("[WARN]") != std::string::npos &&
                        line.find("EnumParseOverflowContainer") != std::string::npos &&
                        line.find("Encountered enum member P/ which is not modeled in your clients. You "
                                  "should update your clients when you get a chance.") != std::string::npos);
  }
  EXPECT_TRUE(warned);
  // A value that was never recorded writes the empty text.
  EXPECT_EQ(ObjectLockModeMapper::GetNameForObjectLockMode(static_cast<ObjectLockMode>(77)), "");
}

// A plain TEST, because the fixture would create the container whose absence is the point here.
TEST(BrelkEnumerationsWithoutContainer, UnknownTextsReadAsNotSet) {
  ASSERT_EQ(Zyl::GetEnumOverflowContainer(), nullptr);
  EXPECT_EQ(StorageClassMapper::GetStorageClassForName("GLACIAL"), StorageClass::NOT_SET);
  EXPECT_EQ(StorageClassMapper::GetStorageClassForName(""), StorageClass::NOT_SET);
  // Modelled texts do not depend on the container and still map to their number.
  EXPECT_EQ(StorageClassMapper::GetStorageClassForName("TRELL"), static_cast<StorageClass>(10));
  // 3551 is the number that `on` had in the test above; with no container there is no record to
  // turn it back into a text.
  EXPECT_EQ(StorageClassMapper::GetNameForStorageClass(static_cast<StorageClass>(3551)), "");
}

}  // namespace
