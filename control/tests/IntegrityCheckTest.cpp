/*
 * Lets integrityCheck go through the information files a test has written and compares the
 * observer's two lists with the damage built in. An information file whose own signature is wrong
 * or missing, or which cannot be read, becomes a signature error; a file named in it that does not
 * check becomes an integrity error. A "FileName" followed by a "Checksum" is checked by its SHA-1
 * value, one without by the signature inside the ELF file. info() signs with sharedKey(), whose
 * public half the constructor gives to m_Checks. run() works on the test's own thread, so the
 * results can be read as soon as it returns.
 */
#include "control/CheckFunctions.h"
#include "control/CheckThreadGuard.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/tests/CheckTestSupport.h"
#include "files/crypto/CryptoLib.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "metainfo/testsupport/TestSigningKey.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

namespace orv::velmora::system::swdownload::utils
{
namespace
{
using metainfo::test::Bytes;
using metainfo::test::TestSigningKey;
using metainfo::test::toBase64;
using metainfo::test::UnitTreeBuilder;
using orv::common::types::SmartPtr;

const std::string FOLDER = "/orv/etc/swdownload/modules";

// Gives the 40 hex digits an information file holds as a checksum. Upper case serves to show that
// the check accepts both spellings.
std::string sha1Hex(const std::string& content, bool upper = false)
{
    // Starts from an empty handle and passes the state on by move; finalizeSha1 consumes it.
    auto state = cryptolib::updateSha1(cryptolib::Sha1Handle(),
                                       reinterpret_cast<const uint8_t*>(content.data()), content.size());
    const cryptolib::ByteVectorPtr digest = cryptolib::finalizeSha1(std::move(state));
    std::string text;
    for (std::size_t i = 0; i < digest->size(); ++i)
    {
        // Two digits and the closing zero. The format pads, so a byte 0x0a gives "0a" and the
        // length stays at 40.
        char pair[3];
        std::snprintf(pair, sizeof(pair), upper ? "%02X" : "%02x", (*digest)[i]);
        text += pair;
    }
    return text;
}

class IntegrityCheckTest : public ::testing::Test
{
protected:
    // The name of this device comes back as deviceName in the result.
    IntegrityCheckTest()
        : m_Checks(m_Manager, m_Pool,
                   SmartPtr<device::IDefaultDownloadDevice>(
                       new device::test::FakeDefaultDownloadDevice("cpuplus")))
    {
        // The check looks at the information files in this folder, so one left by an earlier test
        // would add to the counts.
        std::filesystem::remove_all(FOLDER);
        std::filesystem::create_directories(FOLDER);
        ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_IDLE);
        // The public key is passed as one run of bytes, the modulus first and the exponent right
        // after it.
        Bytes key = sharedKey().modulus();
        key.insert(key.end(), sharedKey().exponent().begin(), sharedKey().exponent().end());
        m_Checks.setPublicKey(key);
    }

    // Made at first use and then kept for the whole process, so signing and checking use the same
    // key in every test.
    static const TestSigningKey& sharedKey()
    {
        static const TestSigningKey key;
        return key;
    }

    /// The lines, then a signature line over them (made over signedLines when given), each
    /// line ended by lineEnd.
    void info(const std::string& name, const std::vector<std::string>& lines, bool withSignature = true,
              const std::vector<std::string>* signedLines = nullptr, const std::string& lineEnd = "\n")
    {
        std::string text;
        for (const std::string& line : lines)
        {
            text += line + lineEnd;
        }
        std::string signedText;
        // With signedLines the signature belongs to a different text than the one written, which
        // makes it well formed but wrong.
        for (const std::string& line : signedLines ? *signedLines : lines)
        {
            signedText += line + lineEnd;
        }
        if (withSignature)
        {
            // The signature line is not part of the text it signs, but it gets the same line end
            // as the others.
            text += "Signature = " + toBase64(sharedKey().sign(signedText)) + lineEnd;
        }
        m_Unit.file(FOLDER + "/" + name + ".info", text);
    }

    void run()
    {
        // Has to exist for the whole check, which takes it as an argument; it is released when
        // run() returns.
        CheckThreadGuard guard;
        m_Checks.integrityCheck(guard);
    }

    ThreadControl m_Control;
    FakeManager m_Manager;
    // Not started in these tests; integrityCheck does its work and reports without the workers.
    ZuruThreadPool m_Pool;
    RecordingCheckObserver m_Observer;
    CheckFunctions m_Checks;
    UnitTreeBuilder m_Unit;
};

TEST_F(IntegrityCheckTest, EveryFailureOfAFileOrASignatureIsReported)
{
    m_Unit.file("/orv/bin/good", "good content");
    m_Unit.file("/orv/bin/bad", "bad content");
    // Has no ".orvsignature" section, so there is nothing to check the file against, and it is
    // reported with a calculation error.
    m_Unit.elfFile("/orv/bin/plainelf", {{".orvversion", "1.2.3"}});
    // Opening a pipe for reading normally blocks until someone writes. The check has to look at
    // the file type first, or the test would hang here.
    ASSERT_EQ(0, ::mkfifo("/orv/bin/pipe", 0600));
    // The "%2" shows that the name reaches the log unchanged and is not taken as part of a format.
    // The checksum is in upper case and must still match.
    info("fine%2",
         {"Version = 1", "FileName = /orv/bin/good", "Checksum = " + sha1Hex("good content", true)});
    // The first "Checksum" has no file before it, so it is logged with its line number but adds no
    // error. "missing" and "pipe" fail before their checksum is compared, and "plainelf", without
    // one, goes to the ELF step.
    info("files", {"Checksum = 00", "FileName = /orv/bin/bad", "Checksum = " + sha1Hex("other"),
                   "FileName = /orv/bin/missing", "Checksum = 0011", "FileName = /orv/bin/pipe",
                   "Checksum = 00", "FileName = /orv/bin/plainelf"});
    const std::vector<std::string> other = {"Version = 2"};
    // The file says "Version = 3" while the signature was made over "Version = 2".
    info("tampered", {"Version = 3"}, true, &other);
    info("unsigned", {"Version = 1"}, false);
    // The signature is the first line, with no text before it to be signed; this is reported as a
    // missing signature.
    m_Unit.file(FOLDER + "/early.info", "Signature = =AAAA\n");
    // Here the information file itself is a pipe. The exception raised for it ends the check of
    // this one file, which counts as a signature error, and the others are still checked.
    ASSERT_EQ(0, ::mkfifo((FOLDER + "/fifo.info").c_str(), 0600));

    orv::common::logging::LogCapture capture;
    run();

    ASSERT_EQ(1, m_Observer.m_Calls);
    const IntegrityCheckResult& result = m_Observer.m_Integrity;
    EXPECT_EQ("cpuplus", result.deviceName);
    std::vector<std::string> modules;
    for (const auto& m : result.signatureErrors)
    {
        modules.push_back(m.getModuleName());
    }
    // "files" is not in this list: its own signature is correct, and the errors of the files it
    // names go to the other list.
    EXPECT_EQ((std::vector<std::string>{"early", "fifo", "tampered", "unsigned"}), modules);
    std::vector<std::string> files;
    for (const auto& e : result.integrityErrors)
    {
        EXPECT_EQ("files", e.module.getModuleName());
        files.push_back(e.fileName);
    }
    // In the order in which "files.info" names them. "good" is absent because its checksum
    // matches.
    EXPECT_EQ(
        (std::vector<std::string>{"/orv/bin/bad", "/orv/bin/missing", "/orv/bin/pipe", "/orv/bin/plainelf"}),
        files);
    EXPECT_TRUE(
        capture->contains("integrityCheck: Correct signature in /orv/etc/swdownload/modules/fine%2.info."));
    EXPECT_TRUE(capture->contains("integrityCheck: No FileName entry before Checksum in "
                                  "\"/orv/etc/swdownload/modules/files.info\" line 1."));
    EXPECT_TRUE(capture->contains("integrityCheck: Wrong checksum of \"/orv/bin/bad\": calculated hash: " +
                                  sha1Hex("bad content") + " given hash: " + sha1Hex("other")));
    EXPECT_TRUE(
        capture->contains("error when calculating checksum of \"/orv/bin/missing\": couldn't open file"));
    EXPECT_TRUE(
        capture->contains("error when calculating checksum of \"/orv/bin/pipe\": not a regular file"));
    EXPECT_TRUE(capture->contains("Wrong signature in ELF file \"/orv/bin/plainelf\": calculation error"));
    EXPECT_TRUE(capture->contains("Wrong signature in /orv/etc/swdownload/modules/tampered.info."));
    EXPECT_TRUE(capture->contains("Signature missing in /orv/etc/swdownload/modules/unsigned.info."));
    EXPECT_TRUE(capture->contains("Signature missing in /orv/etc/swdownload/modules/early.info."));
    EXPECT_TRUE(
        capture->contains("Exception when checking \"/orv/etc/swdownload/modules/fifo.info\": cannot open "
                          "info file to read from"));
    EXPECT_TRUE(
        capture->contains("calling observers with list of 4 signature errors and 4 integrity errors"));
}

TEST_F(IntegrityCheckTest, LongLinesAndCarriageReturnsInTheSignedText)
{
    // "Comment = " has 10 characters, so 1013 more make a line of 1023, the longest accepted, and
    // 1014 more make 1024, the first that is too long.
    const std::string line1023 = "Comment = " + std::string(1013, 'x');
    const std::string line1024 = "Comment = " + std::string(1014, 'x');
    // The CR before the line end is part of the signed text; if the check dropped it before
    // hashing, this signature would not match.
    info("short", {line1023, "Version = 1\r"});
    info("long", {"Version = 1", line1024});
    orv::common::logging::LogCapture capture;
    run();
    ASSERT_EQ(1, m_Observer.m_Calls);
    ASSERT_EQ(1u, m_Observer.m_Integrity.signatureErrors.size());
    EXPECT_EQ("long", m_Observer.m_Integrity.signatureErrors[0].getModuleName());
    EXPECT_TRUE(
        capture->contains("integrityCheck: line length 1024 >= 1K: \"/orv/etc/swdownload/modules/long.info\" "
                          "line 2."));
    EXPECT_TRUE(capture->contains("calling observers with list of 1 signature error and 0 integrity errors"));
}

// An information file written with CR LF line ends: the CR is part of the signed text but
// not of a file name, so every file it names checks.
TEST_F(IntegrityCheckTest, EveryFileOfAnInformationFileWithCarriageReturnsChecks)
{
    m_Unit.file("/orv/bin/first", "first content");
    m_Unit.file("/orv/bin/second", "second content");
    // The leading entry and the first "FileName" name the same file, so it is checked once, by its
    // checksum. A CR kept at the end of a name would make that file impossible to find and show up
    // as an integrity error.
    info("crlf",
         {"BinaryVersionFile = /orv/bin/first", "FileName = /orv/bin/first",
          "Checksum = " + sha1Hex("first content"), "FileName = /orv/bin/second",
          "Checksum = " + sha1Hex("second content")},
         true, nullptr, "\r\n");
    orv::common::logging::LogCapture capture;
    run();
    ASSERT_EQ(1, m_Observer.m_Calls);
    EXPECT_TRUE(m_Observer.m_Integrity.signatureErrors.empty());
    EXPECT_TRUE(m_Observer.m_Integrity.integrityErrors.empty());
    EXPECT_TRUE(
        capture->contains("integrityCheck: Correct signature in /orv/etc/swdownload/modules/crlf.info."));
}

// A leading "BinaryVersionFile" and a following "FileName" are one file only when they name
// it exactly: file names differ by case.
TEST_F(IntegrityCheckTest, AFileNameAfterTheBinaryVersionFileIsTheSameFileOnlyWhenSpelledAlike)
{
    // The two names differ in case alone and the contents differ, so mixing up the files would
    // change the result.
    m_Unit.file("/orv/bin/Prog", "original");
    m_Unit.file("/orv/bin/prog", "tampered");
    const struct
    {
        const char* fileName;
        std::vector<std::string> errors;
    } cases[] = {
        // The one file with its hash value: no ELF step for it.
        {"/orv/bin/Prog", {}},
        // Prog goes to its ELF step (it has no signature section), prog to its hash value.
        {"/orv/bin/prog", {"/orv/bin/Prog", "/orv/bin/prog"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fileName);
        // Rewritten for each case. The checksum is that of Prog, so it matches in the first case,
        // while in the second it is compared with the content "tampered" and fails.
        info("program", {"BinaryVersionFile = /orv/bin/Prog", std::string("FileName = ") + c.fileName,
                         "Checksum = " + sha1Hex("original")});
        // The observer counts over both runs, so the count before this run is what the next one is
        // compared with.
        const int calls = m_Observer.m_Calls;
        run();
        ASSERT_EQ(calls + 1, m_Observer.m_Calls);
        EXPECT_TRUE(m_Observer.m_Integrity.signatureErrors.empty());
        std::vector<std::string> files;
        for (const auto& e : m_Observer.m_Integrity.integrityErrors)
        {
            files.push_back(e.fileName);
        }
        EXPECT_EQ(c.errors, files);
    }
}

TEST_F(IntegrityCheckTest, AHugeOneLineFileIsSkippedWithoutHoldingIt)
{
    // 64 times 2 to the power of 20, which is 67108864 bytes without a single line end.
    const std::size_t size = 64u << 20;
    {
        // The inner block closes the stream, so the last buffered bytes are in the file before
        // run() reads it. The test writes chunks of 1 MiB, 64 of them, and never holds the whole
        // content itself.
        std::ofstream out(FOLDER + "/huge.info", std::ios::binary);
        const std::string chunk(1 << 20, 'y');
        for (std::size_t i = 0; i < size; i += chunk.size())
        {
            out << chunk;
        }
    }
    orv::common::logging::LogCapture capture;
    run();
    // The log gives the full length, so the line is read through to its end even though it was too
    // long after the first 1024 characters.
    EXPECT_TRUE(capture->contains("line length " + std::to_string(size) + " >= 1K"));
    ASSERT_EQ(1u, m_Observer.m_Integrity.signatureErrors.size());
}

TEST_F(IntegrityCheckTest, ADownloadThatWantsTheLockEndsTheCheckWithoutReport)
{
    info("fine", {"Version = 1"});
    // Set before the check starts. Although "fine" is in order, the check ends at once and the
    // observer is not called, not even with an empty result.
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_LOCK);
    orv::common::logging::LogCapture capture;
    run();
    EXPECT_EQ(0, m_Observer.m_Calls);
    EXPECT_TRUE(capture->contains("integrityCheck: download started - exiting check routine"));
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_STOP);
}

// A program signed as the unit's programs are: RIPEMD-160 over the whole file with its
// signature section filled with 0xFF, the signature then written into that section.
TEST_F(IntegrityCheckTest, ASignedProgramPassesAndAChangedOneIsReported)
{
    const std::size_t SIGNATURE_SIZE = 128;
    // The same 128 bytes are needed twice: as a string for the section's content and as bytes for
    // the search below.
    const std::string filled(SIGNATURE_SIZE, '\xff');
    const Bytes filledBytes(SIGNATURE_SIZE, 0xFF);
    for (const char* name : {"/orv/bin/signed", "/orv/bin/changed"})
    {
        m_Unit.elfFile(name, {{".orvversion", "1.2.3"}, {".orvsignature", filled}});
        std::ifstream in(name, std::ios::binary);
        // The extra parentheses around the first argument are needed; without them the line would
        // declare a function.
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto section = std::search(file.begin(), file.end(), filledBytes.begin(), filledBytes.end());
        ASSERT_NE(file.end(), section);
        // The run of 0xFF must occur once. Searching from one byte further on also catches a run
        // longer than 128, where the start of the section would be in doubt.
        ASSERT_EQ(file.end(), std::search(section + 1, file.end(), filledBytes.begin(), filledBytes.end()));
        // Signed while the section still holds 0xFF, because that is the state the hash is defined
        // over; copying the signature in first would give another hash.
        const Bytes signature = sharedKey().signRipemd160(file);
        ASSERT_EQ(SIGNATURE_SIZE, signature.size());
        std::copy(signature.begin(), signature.end(), section);
        if (std::string(name) == "/orv/bin/changed")
        {
            // Turns one bit after signing, so the file no longer matches its signature. The size
            // stays the same and the sections stay where they were.
            file[file.size() / 4] ^= 0x01;
        }
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the check reads it.
        std::ofstream(name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // No "Checksum" follows either name, which sends both files to the ELF step.
    info("programs", {"FileName = /orv/bin/signed", "FileName = /orv/bin/changed"});

    orv::common::logging::LogCapture capture;
    run();

    ASSERT_EQ(1, m_Observer.m_Calls);
    // A wrong signature inside a program counts as an integrity error of the named file; this list
    // covers the signatures of the information files, and that of "programs" is correct.
    EXPECT_TRUE(m_Observer.m_Integrity.signatureErrors.empty());
    ASSERT_EQ(1u, m_Observer.m_Integrity.integrityErrors.size());
    EXPECT_EQ("/orv/bin/changed", m_Observer.m_Integrity.integrityErrors[0].fileName);
    EXPECT_TRUE(capture->contains("Correct signature in ELF file \"/orv/bin/signed\"."));
    EXPECT_TRUE(capture->contains("Wrong signature in ELF file \"/orv/bin/changed\"."));
}

} // namespace
} // namespace orv::velmora::system::swdownload::utils
