/*
 * Writes signed exception lists as text files and checks how ExceptionList reads, dumps, verifies
 * and searches them. A list is a payload that ends with the supported section, then a
 * "[Signature]" header and eight lines that carry the signature in hex. Constructing an
 * ExceptionList parses the file and throws MalformedException on bad content, while the signature
 * is judged separately by verifySignature. Tests of the syntax can therefore use a made-up
 * signature, and tests of the verification have OpenSSL sign the payload with the shared key.
 */
#include "files/slist/ExceptionList.h"

#include "files/slist/MalformedException.h"
#include "files/tests/CryptoTestSupport.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <openssl/evp.h>

using namespace orv::velmora::system::fenu::data;
using namespace orv::velmora::cryptolib::testing;

namespace
{

// Every kind of body line, the supported section with entries of its own, comments and blanks
// where the format allows them.
const std::string BODY = "# units of the test fleet\n"
                         "ABC-DEF01.02.1212345678\n"
                         "\t  XYZ-0A93?.??.1300000000  # any day of the month\n"
                         "\n"
                         "ABC-DEF01.02.1200000001;ABC-DEF01.01.1300000000\n"
                         "Destination = \"/orv/hmi/#not a comment\"\n"
                         "Destination=\"\"\n"
                         "Destination\t=  \"second\"# a comment\n"
                         "SkipSignatureCheck = \"false\"\n"
                         "SkipSignatureCheck=\"true\"\n"
                         "   \t\n"
                         "  [SupportedFSC]\n"
                         "FSC 0001 = 12, whatever; the section's own syntax\n"
                         "  \tindented entry  # with a comment\n"
                         "SkipSignatureCheck = \"false\"\n";

// What must remain of BODY: comments and leading blanks are gone, the empty destination is left
// out, and the '#' between quotes is kept. Of the two skip lines before "[SupportedFSC]" the later
// one, "true", counts; the "false" after that header belongs to the section's own entries and
// changes nothing.
const std::string BODY_DUMP = "Pelix string(s):\n"
                              "  ABC-DEF01.02.1212345678\n"
                              "  XYZ-0A93?.??.1300000000\n"
                              "Pelix string range(s):\n"
                              "  ABC-DEF01.02.1200000001 => ABC-DEF01.01.1300000000\n"
                              "Skip signature check: \n"
                              "  true\n"
                              "Destination(s):\n"
                              "  /orv/hmi/#not a comment\n"
                              "  second\n";

// Expects text with plain '\n' line ends, because a "\r\n" in the input would come out as
// "\r\r\n".
std::string withLineEnds(const std::string& text, const std::string& lineEnd)
{
    std::string out;
    for (char c : text)
    {
        out += c == '\n' ? lineEnd : std::string(1, c);
    }
    return out;
}

// The eight signature lines of a 128-byte signature, in file order, each with the given
// keyword digit.
std::string signatureLines(const Bytes& signature, const std::string& lineEnd = "\n",
                           const std::string& digits = "12345678")
{
    // 128 bytes give 256 hex digits, which the loop cuts into eight values of 32 digits, 16 bytes
    // to a line. A shorter signature would leave lines with too few digits or make substr throw.
    const std::string hex = toHex(signature);
    std::string lines;
    for (std::size_t i = 0; i < 8; ++i)
    {
        // The digit is just a label, while the value is chosen by i, so the caller can number the
        // lines out of order without moving the signature bytes. With "\n" as line end a line has
        // 48 characters, which the case with seven signature lines uses to cut the text.
        lines += "signature" + std::string(1, digits[i]) + " = \"" + hex.substr(32 * i, 32) + "\"" + lineEnd;
    }
    return lines;
}

// "[SupportedFSC]", "[Signature]" and eight well-formed signature lines (not a valid signature).
std::string tail(const std::string& beforeHeader = "[SupportedFSC]\n")
{
    // With the default argument this makes ten lines: two headers and eight signature lines. The
    // line numbers expected in the malformed cases build on that.
    return beforeHeader + "[Signature]\n" + signatureLines(Bytes(128, 0x5A));
}

// Gives the tests a signed or unsigned list on disk and short ways to read it, either for its
// error text or for its signature.
class ExceptionListTest : public ::testing::Test
{
protected:
    // The payload, the header and its signature made by OpenSSL with the test key.
    std::string signedList(const std::string& payload, const std::string& lineEnd = "\n") const
    {
        // Signs exactly the bytes before "[Signature]", line ends included. The payload must bring
        // its own "[SupportedFSC]" line and end with a line end, since the header has to start in
        // the first column.
        return payload + "[Signature]" + lineEnd +
               signatureLines(m_Key.sign(EVP_sha1(), toBytes(payload)), lineEnd);
    }

    std::string write(const std::string& content) const
    {
        // The same name is used for each list of a test, so a test that compares two lists
        // constructs the first before it writes the second.
        return m_Dir.write("signed_exception_list.txt", content);
    }

    // The MalformedException text of reading the content, "" when it is read.
    std::string errorOf(const std::string& content) const
    {
        // Reading happens in the constructor, so no further call is needed. An exception of
        // another type is not caught here and fails the test.
        try
        {
            ExceptionList list(write(content));
        }
        catch (const MalformedException& e)
        {
            return e.what();
        }
        return "";
    }

    bool verifies(const ExceptionList& list) const
    {
        // Exponent and modulus go in as 128 big-endian bytes, so the exponent has many leading
        // zeros.
        return list.verifySignature(m_Key.exponent(), m_Key.modulus());
    }

    const TestRsaKey& m_Key = sharedTestKey();
    orv::test::TemporaryDirectory m_Dir;
};

TEST_F(ExceptionListTest, ASignedListIsReadWithEveryKindOfLineAndVerifiesOverTheBytesBeforeTheHeader)
{
    const ExceptionList list(write(signedList(BODY)));
    EXPECT_EQ(BODY_DUMP, list.dump());
    EXPECT_TRUE(list.isSkipSignatureCheck());
    EXPECT_EQ((std::vector<std::string>{"/orv/hmi/#not a comment", "second"}), list.getDestinations());
    EXPECT_TRUE(verifies(list));

    // One payload byte changed under the same signature.
    std::string changed = signedList(BODY);
    // The first match is inside the first Pelix string, whose end turns from 12345678 into
    // 92345678. Its date stays 01.02.12, so the list still parses and the signature check alone
    // has to notice the change.
    changed[changed.find("12345678")] = '9';
    EXPECT_FALSE(verifies(ExceptionList(write(changed))));
}

TEST_F(ExceptionListTest, AWrongKeyOrAKeyThatCannotTakeTheSignatureGivesFalse)
{
    const ExceptionList list(write(signedList(BODY)));
    // Made anew, since the shared key is the one that signed. The signature may be above this
    // modulus, but as that also has to give false, no search for a larger key is needed.
    const TestRsaKey other;
    EXPECT_FALSE(list.verifySignature(other.exponent(), other.modulus()));
    // The signature is not below this modulus: the RSA step fails, which is no valid list.
    const Bytes shortModulus(m_Key.modulus().begin(), m_Key.modulus().begin() + 64);
    EXPECT_FALSE(list.verifySignature(m_Key.exponent(), shortModulus));
    // Empty numbers must also lead to false and not to an exception.
    EXPECT_FALSE(list.verifySignature({}, {}));
}

TEST_F(ExceptionListTest, CrLfLineEndsAreAcceptedEverywhereAndSigned)
{
    // Converted before signing, so the signature covers the carriage returns; a reader that
    // dropped them before hashing would fail the check below.
    const std::string payload = withLineEnds(BODY, "\r\n");
    // After the last signature line, comments and empty lines are still allowed. They lie outside
    // the signed bytes.
    const ExceptionList list(write(signedList(payload, "\r\n") + "# trailer\r\n\r\n"));
    EXPECT_EQ(BODY_DUMP, list.dump());
    EXPECT_TRUE(verifies(list));
}

TEST_F(ExceptionListTest, SignatureLinesJoinInFileOrderWhateverTheirNumbers)
{
    // Has no skip line, so the last check of this test also shows that the flag is false by
    // default.
    const std::string payload = "ABC-DEF01.02.1212345678\n[SupportedFSC]\n";
    const Bytes signature = m_Key.sign(EVP_sha1(), toBytes(payload));
    // Comment and empty lines before the first signature line; the last line without a line end.
    std::string text =
        payload + "[Signature]\n\n# signed by the test\n" + signatureLines(signature, "\n", "21345687");
    // Removes the final line end, so the file stops right after the closing quote of the eighth
    // value.
    text.pop_back();
    const ExceptionList list(write(text));
    EXPECT_TRUE(verifies(list));
    EXPECT_FALSE(list.isSkipSignatureCheck());
}

TEST_F(ExceptionListTest, MalformedListsNameTheFirstErrorAndItsLine)
{
    // A line end is counted when it is read, so an error on a line end names the next line.
    const struct
    {
        const char* m_Case;
        std::string m_Content;
        const char* m_Error;
    } cases[] = {
        {"empty file", "", "syntax error (line 1)"},
        {"no supported section", "ABC-DEF01.02.1212345678\n" + tail(""), "syntax error (line 2)"},
        {"blank before the signature header",
         " \n[SupportedFSC]\n [Signature]\n" + signatureLines(Bytes(128, 1)), "syntax error (line 12)"},
        {"supported section not on a line of its own", "[SupportedFSC] x\n[Signature]\n",
         "syntax error (line 1)"},
        {"text after the signature header", "[SupportedFSC]\n[Signature]x\n", "syntax error (line 2)"},
        {"no signature lines", "[SupportedFSC]\n[Signature]\n", "syntax error (line 3)"},
        {"seven signature lines",
         "[SupportedFSC]\n[Signature]\n" + signatureLines(Bytes(128, 1)).substr(0, 7 * 48),
         "syntax error (line 10)"},
        {"empty line between signature lines", tail().insert(tail().find("signature2"), "\n"),
         "syntax error (line 5)"},
        {"ninth signature line", tail() + "signature8 = \"" + std::string(32, 'a') + "\"\n",
         "syntax error (line 11)"},
        {"text after the signature lines", tail() + "\n# fine\nsomething\n", "syntax error (line 13)"},
        {"short signature value",
         "[SupportedFSC]\n[Signature]\nsignature1 = \"0123456789abcdef0123456789abcde\"\n",
         "syntax error (line 3)"},
        {"long signature value",
         "[SupportedFSC]\n[Signature]\nsignature1 = \"" + std::string(33, 'F') + "\"\n",
         "syntax error (line 3)"},
        {"signature keyword out of range",
         "[SupportedFSC]\n[Signature]\nsignature9 = \"" + std::string(32, '0') + "\"\n",
         "syntax error (line 3)"},
        {"signature line not in the first column",
         "[SupportedFSC]\n[Signature]\n signature1 = \"" + std::string(32, '0') + "\"\n",
         "syntax error (line 3)"},
        {"lower-case letter", "\n\nABC-DEf01.02.1212345678\n" + tail(), "syntax error (line 3)"},
        {"blank inside a pelix string", "ABC-DEF01.02.12 12345678\n" + tail(), "syntax error (line 1)"},
        {"22 characters", "ABC-DEF01.02.121234567\n" + tail(), "syntax error (line 2)"},
        {"24 characters", "ABC-DEF01.02.12123456789\n" + tail(), "syntax error (line 1)"},
        {"letter in the date", "ABC-DEF01.0A.1212345678\n" + tail(), "syntax error (line 1)"},
        {"lone carriage return", "ABC-DEF01.02.1212345678\r" + tail(), "syntax error (line 1)"},
        {"invalid date", "# list\nABC-DEF31.04.1312345678\n" + tail(),
         "invalid date in Pelix string (line 2)"},
        {"invalid date in a range bound", "ABC-DEF01.02.1200000001;ABC-DEF30.02.1300000000\n" + tail(),
         "invalid date in Pelix string (line 1)"},
        {"range over two series", "\nABC-DEF01.02.1200000001;ABC-DEG01.01.1300000000\n" + tail(),
         "invalid pelix string range (line 2)"},
        {"range with a wildcard", "ABC-DEF01.02.1200000001;ABC-DEF01.01.13000000?0\n" + tail(),
         "no wildcards in pelix string range allowed (line 1)"},
        {"blank before the range separator", "ABC-DEF01.02.1200000001 ;ABC-DEF01.01.1300000000\n" + tail(),
         "syntax error (line 1)"},
        {"upper-case skip value", "SkipSignatureCheck = \"TRUE\"\n" + tail(), "syntax error (line 1)"},
        {"skip line not in the first column", " SkipSignatureCheck = \"true\"\n" + tail(),
         "syntax error (line 1)"},
        {"destination line not in the first column", "\t Destination = \"x\"\n" + tail(),
         "syntax error (line 1)"},
        {"text after a destination", "Destination = \"x\" y\n" + tail(), "syntax error (line 1)"},
        {"destination without its closing quote", "Destination = \"x\n", "syntax error (line 1)"},
    };
    for (const auto& c : cases)
    {
        // Compares the full text, so a case also fails when the right kind of error names another
        // line.
        EXPECT_EQ(c.m_Error, errorOf(c.m_Content)) << c.m_Case;
    }
}

TEST_F(ExceptionListTest, AMissingOrUnreadableFileIsMalformedAndTheProcessGoesOn)
{
    // The lambda is called on the spot. The fixture's errorOf() cannot serve here, because it
    // writes the file before reading it.
    EXPECT_EQ("couldn't open file for reading",
              [&]
              {
                  try
                  {
                      ExceptionList list(m_Dir.file("missing.txt"));
                  }
                  catch (const MalformedException& e)
                  {
                      return std::string(e.what());
                  }
                  return std::string();
              }());
    // A directory stands for a path that exists but cannot be read as a list. The type of the
    // exception is checked here, not its text.
    EXPECT_THROW(ExceptionList list(m_Dir.getPath()), MalformedException);
}

// Reads a plain list, then one that sets the skip flag and one that breaks off, and then the plain
// list again. Anything the parser kept between two readings would show in the second dump or in
// the flag.
TEST_F(ExceptionListTest, EachReadingStartsAfresh)
{
    const std::string valid = signedList("ABC-DEF01.02.1212345678\n[SupportedFSC]\n");
    const std::string firstDump = ExceptionList(write(valid)).dump();
    EXPECT_TRUE(ExceptionList(write(signedList(BODY))).isSkipSignatureCheck());
    // The first line is a good Pelix string and the second holds 31 April, so reading stops after
    // an entry has already been taken in.
    EXPECT_NE("", errorOf("ABC-DEF01.02.1212345678\nABC-DEF31.04.1312345678\n" + tail()));
    const ExceptionList again(write(valid));
    EXPECT_EQ(firstDump, again.dump());
    EXPECT_FALSE(again.isSkipSignatureCheck());
}

TEST_F(ExceptionListTest, DatesAreCalendarDatesInEveryTimeZoneAndAtAnyTime)
{
    const struct
    {
        // The date is the DD.MM.YY after the first seven characters. 29.02.00 is accepted, which
        // fits 2000, a leap year, and not 1900. A '?' anywhere in the date switches the calendar
        // check off: 31.04.?3 passes although April has 30 days in any year. 31.03.38 and 29.02.48
        // lie beyond January 2038, where a signed 32-bit time ends.
        const char* m_Pelix;
        bool m_Valid;
    } dates[] = {
        {"ABC-DEF29.02.1212345678", true},  {"ABC-DEF29.02.1312345678", false},
        {"ABC-DEF29.02.0012345678", true},  {"ABC-DEF31.12.9912345678", true},
        {"ABC-DEF31.04.1312345678", false}, {"ABC-DEF30.04.1312345678", true},
        {"ABC-DEF00.01.1312345678", false}, {"ABC-DEF01.00.1312345678", false},
        {"ABC-DEF01.13.1312345678", false}, {"ABC-DEF32.01.1312345678", false},
        {"ABC-DEF3?.04.1312345678", true},  {"ABC-DEF31.?4.1312345678", true},
        {"ABC-DEF31.04.?312345678", true},  {"ABC-DEF99.99.9912345678", false},
        {"ABC-DEF31.03.3812345678", true},  {"ABC-DEF29.02.4812345678", true},
    };
    const char* const previous = std::getenv("TZ");
    // Copied at once, because the setenv calls below may invalidate the text that getenv returned.
    // Later the pointer is just compared with null.
    const std::string saved = previous != nullptr ? previous : "";
    // Zones that once skipped midnight, and one far from UTC.
    for (const char* zone : {"UTC0", "America/Sao_Paulo", "Asia/Tehran", "Pacific/Kiritimati"})
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
        orv::common::time::FakeClock clock;
        // Above 2147483647, the largest signed 32-bit value, so the date check must not depend on
        // a time that fits there.
        clock.setSystemTime(4102444800u); // 2100-01-01
        for (const auto& d : dates)
        {
            const std::string error = errorOf(std::string(d.m_Pelix) + "\n" + tail());
            // EXPECT_EQ goes on after a failure, so the time zone is still restored below.
            EXPECT_EQ(d.m_Valid ? "" : "invalid date in Pelix string (line 1)", error)
                << zone << " " << d.m_Pelix;
        }
    }
    // A variable that was not set has to be removed again, since an empty TZ is not the same as a
    // missing one.
    if (previous != nullptr)
    {
        ::setenv("TZ", saved.c_str(), 1);
    }
    else
    {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST_F(ExceptionListTest, CoverageByWildcardStringAndByRangeInEitherOrder)
{
    // One entry with wildcards, one range with the earlier bound first and one with the later
    // bound first. The last two must behave alike.
    const ExceptionList list(write(signedList("ABC-DEF??.??.??????????\n"
                                              "XYZ-DEF01.02.1200000001;XYZ-DEF01.01.1300000000\n"
                                              "QRS-TUV01.01.1300000000;QRS-TUV01.02.1200000001\n"
                                              "[SupportedFSC]\n")));
    const struct
    {
        // A '?' in the list matches any character, letters included, but the dots are literal and
        // the length must be 23, so 22 and 24 characters are not covered. Ranges go by date first
        // and then by the last eight digits, both bounds included: 01.02.12 with 00000000 falls
        // just below the lower bound 00000001. Compared as plain text, 31.12.12 would lie above
        // both bounds, so the case shows that year and month weigh more than the day.
        const char* m_Pelix;
        bool m_Covered;
    } cases[] = {
        {"ABC-DEF31.12.1299999999", true},
        {"ABC-DEFab.cd.efghijklmn", true},
        {"ABC-DEF01-02-1212345678", false},
        {"ABC-DEF01.02.123456789", false},
        {"ABC-DEF01.02.12345678900", false},
        {"ABD-DEF01.02.1200000001", false},
        {"", false},
        // December 2012 lies between February 2012 and January 2013.
        {"XYZ-DEF31.12.1200000005", true},
        {"XYZ-DEF01.02.1200000001", true},
        {"XYZ-DEF01.01.1300000000", true},
        {"XYZ-DEF01.02.1200000000", false},
        {"XYZ-DEF01.01.1300000001", false},
        {"XYZ-DEF02.01.1200000000", false},
        {"XYZ-DEF31.01.1300000000", false},
        {"XYZ-DEF01.02.120000000", false},
        {"QRS-TUV31.12.1200000005", true},
        {"QRS-TUV01.02.1200000001", true},
        {"QRS-TUV01.01.1300000001", false},
        {"QRS-TUW31.12.1200000005", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.m_Covered, list.coversPelixString(c.m_Pelix)) << c.m_Pelix;
    }
}

// A plain TEST, because asking for the path needs neither the key nor a directory, and no list is
// read.
TEST(ExceptionListPath, TheUnitsListLiesUnderTheServicePathPrefix)
{
    EXPECT_EQ("/orv/etc/slist/signed_exception_list.txt", ExceptionList::getInstalledPath());
}

} // namespace
