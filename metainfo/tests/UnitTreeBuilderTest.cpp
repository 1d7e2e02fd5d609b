/*
 * Lets UnitTreeBuilder write the files of a unit into a temporary folder and reads them back. The
 * product's own classes read the variant and the exception list, cryptolib checks the signature in
 * the key file, and the module information is compared as plain text. The two signing keys play
 * different parts: root signs the key file, and metainfo, whose modulus that file carries, signs
 * the exception list.
 */
#include "metainfo/testsupport/UnitTreeBuilder.h"

#include "files/crypto/CryptoLib.h"
#include "files/slist/ExceptionList.h"
#include "metainfo/testsupport/TestFiles.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/HardwareVersionInfoImpl.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::test::TemporaryDirectory;
using orv::velmora::common::HardwareVersionInfoImpl;
using orv::velmora::system::fenu::data::ExceptionList;
using namespace orv::velmora::system::swdownload::metainfo::test;

namespace
{

// Later tests trust the unit tree; here the product's readers take its files.
TEST(UnitTreeBuilderTest, TheUnitsReadersAcceptWhatItWrites)
{
    TemporaryDirectory folder;
    UnitTreeBuilder unit(folder.getPath());
    const TestSigningKey& root = sharedSigningKey("root");
    const TestSigningKey& metainfo = sharedSigningKey("metainfo");
    unit.eepromIni("12345", {{"region", "2"}})
        .metainfoKeyFile(metainfo, root)
        .exceptionList(metainfo, {"ABC-DEF01.02.1212345678"}, true)
        .moduleInfo("hmi", {{"Version", "3"}, {"FileName", "/orv/hmi/app"}});

    // The variant written to the ini has to come back, not the one passed in.
    EXPECT_EQ("12345", HardwareVersionInfoImpl::getConfiguredVariantId(
                           "17206", unit.path(UnitTreeBuilder::EEPROM_INI)));

    const std::string keyFile = TestFiles::read(unit.path(UnitTreeBuilder::METAINFO_KEY_FILE));
    // 160 signed bytes, which begin with the 128 of the modulus, and 128 bytes of signature by the
    // root key make 288.
    ASSERT_EQ(288u, keyFile.size());
    const Bytes bytes(keyFile.begin(), keyFile.end());
    EXPECT_EQ(metainfo.modulus(), Bytes(bytes.begin(), bytes.begin() + 128));
    EXPECT_TRUE(orv::velmora::cryptolib::verifySignature(
        orv::velmora::cryptolib::HASH_SHA1, orv::velmora::cryptolib::ENCODING_PKCS1_V15, true,
        Bytes(bytes.begin(), bytes.begin() + 160), Bytes(bytes.begin() + 160, bytes.end()), root.exponent(),
        root.modulus(), false));

    const ExceptionList list(unit.path(UnitTreeBuilder::EXCEPTION_LIST));
    EXPECT_TRUE(list.verifySignature(metainfo.exponent(), metainfo.modulus()));
    EXPECT_TRUE(list.coversPelixString("ABC-DEF01.02.1212345678"));
    EXPECT_TRUE(list.isSkipSignatureCheck());

    // The exact text pins the order of the keys, the missing quotes and the LF line ends.
    EXPECT_EQ("Version = 3\nFileName = /orv/hmi/app\n",
              TestFiles::read(unit.path(std::string(UnitTreeBuilder::MODULE_INFO_FOLDER) + "/hmi.info")));
}

} // namespace
