/*
 * Turns the text of an exception list into an ExceptionListContent, or throws a MalformedException
 * that names a line. A Scanner cuts the text into tokens on demand, and a Parser pulls them one at
 * a time and checks their order. What the Scanner recognises depends on its state, so the sequence
 * in the text is fixed: pelix, skip and destination lines first, then the supported section, then
 * the signature header and its eight parts. The size of the text before that header is passed on,
 * because those are the bytes the signature covers.
 */
#include "files/slist/ExceptionListParser.h"

#include "files/slist/MalformedException.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orv::velmora::system::fenu::data
{

namespace
{

const char* const SYNTAX_ERROR = "syntax error";
const char* const INVALID_DATE = "invalid date in Pelix string";
const char* const INVALID_RANGE = "invalid pelix string range";
const char* const WILDCARD_IN_RANGE = "no wildcards in pelix string range allowed";
constexpr std::size_t MAX_MESSAGE_LENGTH = 127;

const char* const SUPPORTED_SECTION_TEXT = "[SupportedFSC]";
const char* const SIGNATURE_HEADER_TEXT = "[Signature]";
const char* const SKIP_KEYWORD = "SkipSignatureCheck";
const char* const DESTINATION_KEYWORD = "Destination";
const char* const SIGNATURE_KEYWORD = "signature";

constexpr std::size_t PELIX_LENGTH = 23;
// Three identification characters, the dash and three more, as in "ABC-DEF"; both ends of a range
// must agree in them.
constexpr std::size_t PELIX_PREFIX_LENGTH = 7;
// Eight parts of 32 hex digits make 256 digits, a signature of 128 bytes.
constexpr std::size_t SIGNATURE_PARTS = 8;
constexpr std::size_t SIGNATURE_PART_DIGITS = 32;

// DIGIT, LETTER and WILDCARD stand for one character each, so a pelix string arrives as 23 tokens.
// The Parser accepts BLANK and OTHER nowhere, so either one ends in a syntax error.
enum class Token
{
    END,
    EOL,
    BLANK,
    OTHER,
    DIGIT,
    LETTER,
    WILDCARD,
    DOT,
    DASH,
    SEMICOLON,
    SUPPORTED_SECTION,
    SKIP_TRUE,
    SKIP_FALSE,
    DESTINATION,
    SIGNATURE_HEADER,
    SIGNATURE_PART,
};

// BODY changes to DESTINATION_VALUE and back for a destination, and through SUPPORTED_SECTION to
// SIGNATURE. The last two do not return to BODY before the end of the text, so body lines must
// precede the supported section, and the signature header is recognised only inside it.
enum class ScanState
{
    BODY,
    DESTINATION_VALUE,
    SUPPORTED_SECTION,
    SIGNATURE,
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHexDigit() accepts; any other would fall through to the last return
// and give a meaningless number.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

// Splits the text into tokens. Where two rules match, the longer match wins, and on equal
// length the rule listed first.
class Scanner
{
public:
    explicit Scanner(const std::string& text) : m_Text(text) {}

    Token next();

    int getLine() const { return m_Line; }
    /// The text of the last DESTINATION, SIGNATURE_PART, DIGIT, LETTER or WILDCARD token.
    const std::string& getValue() const { return m_Value; }
    /// Bytes before the last SIGNATURE_HEADER token.
    std::size_t getHeaderOffset() const { return m_HeaderOffset; }

private:
    // The skip, destination and signature keywords count only where this holds. It is false once
    // leading blanks are consumed, so an indented "Destination" is read as single characters and
    // fails, while an indented pelix string is accepted.
    bool atLineStart() const { return m_Pos == 0 || m_Text[m_Pos - 1] == '\n'; }
    bool startsWith(std::size_t pos, const char* pText) const
    {
        // compare() stops at the end of the text, so a keyword cut off there simply differs; pos
        // itself must not exceed the text size.
        return m_Text.compare(pos, std::strlen(pText), pText) == 0;
    }
    std::size_t skipBlanks(std::size_t pos) const
    {
        while (pos < m_Text.size() && isBlank(m_Text[pos]))
        {
            ++pos;
        }
        return pos;
    }
    // Length of blanks, optional CR and LF at pos; 0 when there is none.
    std::size_t matchLineEnd(std::size_t pos) const;
    // Length of blanks, "#" and the rest of the line (without the LF) at pos; 0 when none.
    std::size_t matchComment(std::size_t pos) const;
    // Length of blanks, "=", blanks and a double quote at pos; 0 when none.
    std::size_t matchEqualsQuote(std::size_t pos) const;
    // Length of the keyword followed by the above at pos; 0 when none.
    std::size_t matchAssignment(std::size_t pos, const char* pKeyword) const;
    std::size_t matchSkipLine(bool value) const;
    std::size_t matchSignatureKeyword() const;
    // Comments, line ends and blanks, alike in the body, supported-section and signature
    // states: true with EOL or BLANK in token; false when it read past a comment or blanks at
    // the line start, or when none of them starts here (nothing consumed).
    bool scanLayout(Token& token);

    // A reference, not a copy, so the text has to outlive the Scanner.
    const std::string& m_Text;
    std::size_t m_Pos = 0;
    // Advanced when scanLayout() returns EOL and when the closing quote of a signature part takes
    // its line end along. An error raised after that names the following line.
    int m_Line = 1;
    ScanState m_State = ScanState::BODY;
    std::string m_Value;
    std::size_t m_HeaderOffset = 0;
};

std::size_t Scanner::matchLineEnd(std::size_t pos) const
{
    std::size_t end = skipBlanks(pos);
    if (end < m_Text.size() && m_Text[end] == '\r')
    {
        ++end;
    }
    // Two blanks, CR and LF give 4. A CR without LF, or text that ends without LF, gives 0.
    return end < m_Text.size() && m_Text[end] == '\n' ? end + 1 - pos : 0;
}

std::size_t Scanner::matchComment(std::size_t pos) const
{
    std::size_t end = skipBlanks(pos);
    if (end >= m_Text.size() || m_Text[end] != '#')
    {
        return 0;
    }
    const std::size_t lineEnd = m_Text.find('\n', end);
    // The LF stays unread, so that the next token is the EOL that counts the line; an entry
    // followed by a comment is thus still ended properly.
    return (lineEnd == std::string::npos ? m_Text.size() : lineEnd) - pos;
}

std::size_t Scanner::matchEqualsQuote(std::size_t pos) const
{
    std::size_t end = skipBlanks(pos);
    if (end >= m_Text.size() || m_Text[end] != '=')
    {
        return 0;
    }
    end = skipBlanks(end + 1);
    if (end >= m_Text.size() || m_Text[end] != '"')
    {
        return 0;
    }
    return end + 1 - pos;
}

std::size_t Scanner::matchAssignment(std::size_t pos, const char* pKeyword) const
{
    if (!startsWith(pos, pKeyword))
    {
        return 0;
    }
    const std::size_t keywordLength = std::strlen(pKeyword);
    const std::size_t rest = matchEqualsQuote(pos + keywordLength);
    return rest == 0 ? 0 : keywordLength + rest;
}

std::size_t Scanner::matchSkipLine(bool value) const
{
    const std::size_t length = matchAssignment(m_Pos, SKIP_KEYWORD);
    const char* const pValue = value ? "true\"" : "false\"";
    if (length == 0 || !startsWith(m_Pos + length, pValue))
    {
        return 0;
    }
    // For SkipSignatureCheck="true" this is 18 for the keyword, 2 for the equals sign and quote,
    // and 5 for the value with its closing quote: 25.
    return length + std::strlen(pValue);
}

std::size_t Scanner::matchSignatureKeyword() const
{
    const std::size_t keywordLength = std::strlen(SIGNATURE_KEYWORD);
    if (!startsWith(m_Pos, SIGNATURE_KEYWORD) || m_Pos + keywordLength >= m_Text.size())
    {
        return 0;
    }
    const char digit = m_Text[m_Pos + keywordLength];
    // The number must be 1 to 8 but is not handed on; the parts are joined in the order in which
    // they stand in the text.
    if (digit < '1' || digit > '8')
    {
        return 0;
    }
    const std::size_t rest = matchEqualsQuote(m_Pos + keywordLength + 1);
    return rest == 0 ? 0 : keywordLength + 1 + rest;
}

bool Scanner::scanLayout(Token& token)
{
    const std::size_t comment = matchComment(m_Pos);
    if (comment > 0)
    {
        m_Pos += comment;
        return false;
    }
    const std::size_t lineEnd = matchLineEnd(m_Pos);
    if (lineEnd > 0)
    {
        m_Pos += lineEnd;
        ++m_Line;
        token = Token::EOL;
        return true;
    }
    const std::size_t blanks = skipBlanks(m_Pos) - m_Pos;
    // Taken before m_Pos moves past the blanks, which would change the answer. Blanks in front of
    // a comment or line end were already consumed above, so they do not become a BLANK.
    const bool lineStart = atLineStart();
    m_Pos += blanks;
    if (lineStart)
    {
        return false;
    }
    token = Token::BLANK;
    return true;
}

Token Scanner::next()
{
    for (;;)
    {
        if (m_Pos >= m_Text.size())
        {
            m_State = ScanState::BODY;
            return Token::END;
        }
        const char c = m_Text[m_Pos];
        if (m_State == ScanState::DESTINATION_VALUE)
        {
            // Ends the value. An empty value gets here at once, so Destination="" yields no
            // DESTINATION token and reads like an empty line.
            if (c == '"')
            {
                ++m_Pos;
                m_State = ScanState::BODY;
                continue;
            }
            // Without a closing quote the value runs to the end of the text; the END that follows
            // then fails the Parser's check for EOL.
            std::size_t end = m_Text.find('"', m_Pos);
            end = end == std::string::npos ? m_Text.size() : end;
            m_Value.assign(m_Text, m_Pos, end - m_Pos);
            m_Pos = end;
            return Token::DESTINATION;
        }

        const bool lineStart = atLineStart();
        if (m_State == ScanState::BODY)
        {
            if (startsWith(m_Pos, SUPPORTED_SECTION_TEXT))
            {
                m_Pos += std::strlen(SUPPORTED_SECTION_TEXT);
                m_State = ScanState::SUPPORTED_SECTION;
                return Token::SUPPORTED_SECTION;
            }
            // These keywords must be tried before the single characters below, or their first
            // letter would be taken as the start of a pelix string.
            if (lineStart)
            {
                for (const bool value : {true, false})
                {
                    const std::size_t length = matchSkipLine(value);
                    if (length > 0)
                    {
                        m_Pos += length;
                        return value ? Token::SKIP_TRUE : Token::SKIP_FALSE;
                    }
                }
                const std::size_t length = matchAssignment(m_Pos, DESTINATION_KEYWORD);
                if (length > 0)
                {
                    m_Pos += length;
                    m_State = ScanState::DESTINATION_VALUE;
                    continue;
                }
            }
        }
        else if (m_State == ScanState::SUPPORTED_SECTION)
        {
            // Tested before the entry rule, which would otherwise read past the header. An
            // indented header is treated as an entry for that reason.
            if (lineStart && startsWith(m_Pos, SIGNATURE_HEADER_TEXT))
            {
                m_HeaderOffset = m_Pos;
                m_Pos += std::strlen(SIGNATURE_HEADER_TEXT);
                m_State = ScanState::SIGNATURE;
                return Token::SIGNATURE_HEADER;
            }
            if (lineStart)
            {
                // An entry of the section: its syntax is not ours, so everything up to a
                // comment or the line end is read past.
                const std::size_t end = std::min(m_Text.find_first_of("#\n", m_Pos), m_Text.size());
                // Blanks and a CR before the comment or line end are left to scanLayout(), which
                // needs them to recognise that ending.
                std::size_t contentEnd = end;
                while (contentEnd > m_Pos &&
                       (isBlank(m_Text[contentEnd - 1]) || m_Text[contentEnd - 1] == '\r'))
                {
                    --contentEnd;
                }
                // Nothing is left on an empty or comment-only line; it must go on to the layout
                // rules, since continuing without progress would loop forever.
                if (contentEnd > m_Pos)
                {
                    m_Pos = contentEnd;
                    continue;
                }
            }
        }
        else
        {
            // The keyword and opening quote produce no token of their own; the digits after them
            // come out as SIGNATURE_PART.
            const std::size_t keyword = lineStart ? matchSignatureKeyword() : 0;
            if (keyword > 0)
            {
                m_Pos += keyword;
                continue;
            }
            std::size_t digits = 0;
            while (digits < SIGNATURE_PART_DIGITS && m_Pos + digits < m_Text.size() &&
                   isHexDigit(m_Text[m_Pos + digits]))
            {
                ++digits;
            }
            // A shorter run of digits is not a part: its first digit ends up as OTHER and so as a
            // syntax error.
            if (digits == SIGNATURE_PART_DIGITS)
            {
                m_Value.assign(m_Text, m_Pos, digits);
                m_Pos += digits;
                return Token::SIGNATURE_PART;
            }
            if (c == '"')
            {
                // The closing quote takes its line end along, so no EOL separates two parts.
                const std::size_t lineEnd = matchLineEnd(m_Pos + 1);
                // An empty or comment line between two parts still yields an EOL, which the Parser
                // rejects there, though it accepts such lines before the first part and after the
                // last.
                m_Pos += 1 + lineEnd;
                if (lineEnd > 0)
                {
                    ++m_Line;
                }
                continue;
            }
        }

        if (isBlank(c) || c == '#' || c == '\r' || c == '\n')
        {
            Token token;
            const std::size_t before = m_Pos;
            if (scanLayout(token))
            {
                return token;
            }
            // At a line start, a CR without LF consumes nothing. It then falls through to OTHER
            // instead of being scanned again without end.
            if (m_Pos > before)
            {
                continue;
            }
        }
        ++m_Pos;
        // Single characters have a meaning only in the body, and lower-case letters not even
        // there; everything else is OTHER.
        if (m_State == ScanState::BODY)
        {
            if (c >= '0' && c <= '9')
            {
                m_Value.assign(1, c);
                return Token::DIGIT;
            }
            if (c >= 'A' && c <= 'Z')
            {
                m_Value.assign(1, c);
                return Token::LETTER;
            }
            switch (c)
            {
            case '?':
                m_Value.assign(1, c);
                return Token::WILDCARD;
            case '.':
                return Token::DOT;
            case '-':
                return Token::DASH;
            case ';':
                return Token::SEMICOLON;
            default:
                break;
            }
        }
        return Token::OTHER;
    }
}

// Carries a pointer to one of the string constants above, which outlive the throw.
// ExceptionListParser::parse() catches it and adds the line.
struct ParseError
{
    const char* m_pText;
};

bool isLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// A plain calendar check, so the answer is the same in every time zone and at any time.
bool isValidDate(int day, int month, int year)
{
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
    {
        return false;
    }
    // The month indexes the table, so its range had to be checked first. The 29th of February
    // passes for 2008, with 28 + 1 days, and fails for 2009.
    const int days = DAYS[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    return day <= days;
}

// Both positions must hold digits; parsePelix() rules out a "?" before it calls this.
int twoDigits(const std::string& pelix, std::size_t pos)
{
    return (pelix[pos] - '0') * 10 + (pelix[pos + 1] - '0');
}

// The grammar of the list, parsed by hand: the body is a sequence of lines, so no stack is
// needed; the checks run where the grammar reduces, before the next token is read.
class Parser
{
public:
    explicit Parser(const std::string& text) : m_Scanner(text) {}

    ExceptionListContent parse();
    int getLine() const { return m_Scanner.getLine(); }

private:
    // Replaces the current token, so whatever a caller still needs from m_Token must be taken
    // beforehand.
    Token next() { return m_Token = m_Scanner.next(); }
    [[noreturn]] static void fail(const char* pText) { throw ParseError{pText}; }
    void expect(Token token)
    {
        if (next() != token)
        {
            fail(SYNTAX_ERROR);
        }
    }
    // The pelix string whose first token is the current one.
    std::string parsePelix();

    Scanner m_Scanner;
    Token m_Token = Token::END;
    ExceptionListContent m_Content;
};

std::string Parser::parsePelix()
{
    // What each of the 23 positions takes: an identification character, a date digit or
    // digit, or the separators.
    static const char LAYOUT[] = "iii-iiidd.dd.dddddddddd";
    std::string pelix;
    for (std::size_t i = 0; i < PELIX_LENGTH; ++i)
    {
        // parse() has already read the first token to choose its case, so fetching another here
        // would lose a character.
        if (i > 0)
        {
            next();
        }
        bool accepted = false;
        switch (LAYOUT[i])
        {
        case 'i':
            accepted = m_Token == Token::DIGIT || m_Token == Token::LETTER || m_Token == Token::WILDCARD;
            break;
        case 'd':
            accepted = m_Token == Token::DIGIT || m_Token == Token::WILDCARD;
            break;
        case '-':
            accepted = m_Token == Token::DASH;
            break;
        default:
            accepted = m_Token == Token::DOT;
            break;
        }
        if (!accepted)
        {
            fail(SYNTAX_ERROR);
        }
        // DASH and DOT do not set the Scanner's value, which still holds an earlier character, so
        // separators are taken from the layout.
        pelix += (m_Token == Token::DASH || m_Token == Token::DOT) ? LAYOUT[i] : m_Scanner.getValue()[0];
    }
    // Positions 7 to 14 hold day, month and year: "31.12.09" is checked as 31, 12 and 2009. A
    // single wildcard among them skips the check, as there is no complete date to test.
    const std::string date = pelix.substr(7, 8);
    if (date.find('?') == std::string::npos &&
        !isValidDate(twoDigits(pelix, 7), twoDigits(pelix, 10), 2000 + twoDigits(pelix, 13)))
    {
        fail(INVALID_DATE);
    }
    return pelix;
}

ExceptionListContent Parser::parse()
{
    for (;;)
    {
        switch (next())
        {
        case Token::EOL:
            continue;
        case Token::SUPPORTED_SECTION:
            expect(Token::EOL);
            continue;
        case Token::DESTINATION:
        {
            const std::string destination = m_Scanner.getValue();
            expect(Token::EOL);
            m_Content.m_Destinations.push_back(destination);
            continue;
        }
        case Token::SKIP_TRUE:
        case Token::SKIP_FALSE:
        {
            // Saved because expect() overwrites m_Token. If the text has several such lines, the
            // last one counts.
            const bool skip = m_Token == Token::SKIP_TRUE;
            expect(Token::EOL);
            m_Content.m_SkipSignatureCheck = skip;
            continue;
        }
        case Token::SIGNATURE_HEADER:
        {
            // The offset of the header equals the number of bytes before it, so the header itself
            // is not part of the payload.
            const std::size_t payloadSize = m_Scanner.getHeaderOffset();
            expect(Token::EOL);
            m_Content.m_PayloadSize = payloadSize;
            continue;
        }
        case Token::DIGIT:
        case Token::LETTER:
        case Token::WILDCARD:
        {
            const std::string first = parsePelix();
            if (next() == Token::EOL)
            {
                m_Content.m_PelixStrings.push_back(first);
                continue;
            }
            if (m_Token != Token::SEMICOLON)
            {
                fail(SYNTAX_ERROR);
            }
            next();
            const std::string second = parsePelix();
            // Both range checks come before the EOL is read, since reading it would move the
            // reported line on. The order of the two ends is not checked, because
            // ExceptionList::coversPelixString() takes either.
            if (first.compare(0, PELIX_PREFIX_LENGTH, second, 0, PELIX_PREFIX_LENGTH) != 0)
            {
                fail(INVALID_RANGE);
            }
            if (first.find('?') != std::string::npos || second.find('?') != std::string::npos)
            {
                fail(WILDCARD_IN_RANGE);
            }
            expect(Token::EOL);
            m_Content.m_PelixRanges.emplace_back(first, second);
            continue;
        }
        // The only case that leaves the loop. A list without a signature therefore runs into END
        // and is a syntax error.
        case Token::SIGNATURE_PART:
            break;
        default:
            fail(SYNTAX_ERROR);
        }
        break;
    }

    std::string digits = m_Scanner.getValue();
    // The first part is already the current token, so seven more must follow directly.
    for (std::size_t part = 1; part < SIGNATURE_PARTS; ++part)
    {
        expect(Token::SIGNATURE_PART);
        digits += m_Scanner.getValue();
    }
    // After the last part, only line ends, comments and blanks at a line start may come before the
    // end of the text.
    while (next() == Token::EOL)
    {
    }
    if (m_Token != Token::END)
    {
        fail(SYNTAX_ERROR);
    }
    // The high digit comes first: "1F" gives 1 * 16 + 15 = 31. The 256 digits end up as 128 bytes.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    {
        m_Content.m_Signature.push_back(
            static_cast<std::uint8_t>(hexValue(digits[i]) * 16 + hexValue(digits[i + 1])));
    }
    return m_Content;
}

} // namespace

ExceptionListContent ExceptionListParser::parse(const std::string& text)
{
    // Declared outside the try block so that the handler can still ask it for the line.
    Parser parser(text);
    try
    {
        return parser.parse();
    }
    catch (const ParseError& error)
    {
        char message[MAX_MESSAGE_LENGTH + 1];
        std::snprintf(message, sizeof(message), "%s (line %d)", error.m_pText, parser.getLine());
        throw MalformedException(message);
    }
}

} // namespace orv::velmora::system::fenu::data
