// The message of every error code, in one table. In the texts "\n" starts a
// new line and the characters 1, 2 and 3 stand for the inserted name, file
// name and channel number.
#pragma once

#include <array>
#include <string_view>

namespace veskal {

// One row of the table, filled in member order: the number, then the text. Both can be constants,
// which lets the table and the lookups in it be evaluated by the compiler.
struct ErrorMessage {
  int code;
  // Refers to a literal with static lifetime, so copies of a row or of its text stay valid for the
  // whole run.
  std::string_view text;
};

// The marker stands inside the text as an ordinary character. Code 19, for instance, is " array ",
// the marker, then " was not DIMENSIONed". Whoever prints a message has to look for the marker and
// put the name in its place; the lookup does not.
inline constexpr char kInsertName = '\x01';
// Found in codes 11 and 38. In 38 a line break follows directly, so the inserted file name ends
// its line.
inline constexpr char kInsertFileName = '\x02';
// Found in codes 63, 64 and 67, each time between "Channel " and a blank, so the inserted number
// needs no spacing of its own.
inline constexpr char kInsertChannel = '\x03';

// The position of a row is not its code: 21 is absent, so code 22 stands at index 20, and the
// numbers jump again from 123 to 196 and from 219 to 300. A row such as 24 splits its text into
// two adjacent literals, which the compiler joins; the blank at the end of the first keeps the
// words apart. The array takes its size from the rows, so adding one needs no count to be changed.
inline constexpr ErrorMessage kErrorMessages[] = {
    {1, " undefined statement"},
    {2, " array subscript out of bounds"},
    {3, " arithmetic overflow "},
    {4, " RETURN without CALL"},
    {5, " attempt to divide by zero"},
    {6, " floating-point format error"},
    {7, " missing or misplaced parenthesis"},
    {8, " more than one display/type list,stash list,\n recover list, or SAMPLE statement"},
    {9, " square-root argument < 0, logarithm argument <=0,\n or power base <=0"},
    {10, " illegal conditional operator, or missing THEN"},
    {11, " can't CONNECT \x02"},
    {12, " input/output line too long"},
    {13, " bad line number, or out of range"},
    {14, " illegal or missing variable, or missing parenthesis"},
    {15, " identifier too long"},
    {16, " only one stash list is allowed"},
    {17, " display/type or stash/recover list too long"},
    {18, " can't read"},
    {19, " array \x01 was not DIMENSIONed"},
    {20, " INTEGER overflow"},
    {22, " this statement is illegal in command mode"},
    {23, " missing TO, or missing STEP value in FOR statement"},
    {24,
     " FOR, WHILE, or REPEAT without a corresponding NEXT,\n END WHILE, or UNTIL; or incorrectly "
     "nested loops or IF/ELSE clauses"},
    {25, " missing bracket or comma in array or variable list"},
    {26, " unmatched quotes in statement"},
    {27,
     " NEXT, END WHILE, or UNTIL without a corresponding\n FOR, WHILE, or REPEAT; or incorrectly "
     "nested loops or IF/ELSE clauses"},
    {28, " multiple declaration of variable or array \x01"},
    {29, " missing equal sign, or unexpected char. before '=' "},
    {30, " channel or file not CONNECTed"},
    {31, " operation restricted to REAL and INTEGER quantities"},
    {32, " dimension of array \x01 is <=0 or too large"},
    {33, " illegal termination of a statement or variable,\n          or illegal variable type"},
    {34, " supply device and/or file name, in single quotes"},
    {35, " undefined statement - missing blank or tab ?"},
    {36, " illegal argument; check for multiple declaration"},
    {37, " command mode or illegal syntax in DEFINE or PROCEDURE"},
    {38, "     file \x02\n not found on the specified device"},
    {39, " user-area overflow - program is too large"},
    {40, " out of storage for REAL or COMPLEX values"},
    {41, " out of storage for INTEGER values"},
    {42, " operator stack overflow"},
    {43, " GO without STOP, or program change before GO"},
    {44, " illegal argument delimiter, or missing argument"},
    {45, " illegal file name or file extension; too long?"},
    {46, " missing = sign!"},
    {47, " argument of SQRT < 0"},
    {48, " loop control variable must be unsubscripted REAL"},
    {49, " bad CONNECT statement"},
    {50, " illegal channel number"},
    {51, " out of data!"},
    {52, " illegal recursion in a function or procedure"},
    {53, " wrong number of dimensions in array element"},
    {54, " + or - expected after E in E-format"},
    {55, " function or procedure is already defined"},
    {56, " arguments in function/procedure call do not match"},
    {57, " illegal octal or hexadecimal number"},
    {58, " PROCEDURE or MACRO without end ,\n  or incorrectly nested loops or IF/ELSE clauses"},
    {59, " function \x01 not defined in \"dynamic\" segment"},
    {60, " missing operator, or illegal variable"},
    {61, " FFT array is not properly defined "},
    {62, " only comments may follow LABEL or RETURN on the same line"},
    {63, " Channel \x03 already CONNECTed"},
    {64, " Channel \x03 not CONNECTed"},
    {65, " Channel 0 or 1 is DISCONNECTed!"},
    {66, " no such device!"},
    {67, " Channel \x03 not CONNECTed on DISCONNECT"},
    {68, " non-existent target in GO TO or RESTORE"},
    {69, " too many dimensions"},
    {70, " undefined symbol \x01 in vector/matrix expression"},
    {71, " dummy variable \x01 appears outside\n  its FUNCTION/PROCEDURE or MACRO definition"},
    {72, " n for FFT must be 1024, 512, 256, 128, 64, or 32"},
    {73, " same symbol \x01 used for\n       variable or procedure and array"},
    {74, " attempt to use a non-conformable matrix"},
    {75, " illegal syntax in vector/matrix or complex expression"},
    {76, " illegal operator in \"dynamic\" segment"},
    {77, " illegal value of line number increment"},
    {78,
     " IF without ELSE, ELSE without PROCEED,\nor incorrectly nested loops and IF/ELSE clauses"},
    {79, " LABEL must be at start of line"},
    {80, " dimension <2, out of range, or too many dimensions"},
    {81,
     " only comments, ELSE, or PROCEED may follow GO TO,\n EXIT, RESTORE, OLD, or CHAIN statements "
     "on the same line"},
    {82, " illegal or duplicated LABEL"},
    {83, " we can print arrays, but not matrix expressions!"},
    {84, " attempt to use an illegal type of variable, \x01"},
    {85, " illegal recursive matrix operation"},
    {86, " no such integration rule!"},
    {87, " specify TMAX and check DT"},
    {88, " nested function or procedure definition"},
    {89, " GO TO was switched OFF!!"},
    {90, " user-area overflow in \"dynamic\" program segment"},
    {91, " statement illegal in command mode"},
    {92, " no stash list, or drun(r)* - rerun?"},
    {93, " CHECKN is larger than order of system"},
    {94, " variable-integration-step deadlock"},
    {95, " can't DISCONNECT"},
    {96, " explicit array elements illegal in stash list"},
    {97, " maximum PIC version number is 999"},
    {98, " illegal EXIT operation"},
    {99, " no program to save"},
    {100, " too many state equations"},
    {101, " multiple definition of state variable \x01"},
    {102, " derivative code in job-control segment,\n or jump into \"dynamic\" program segment"},
    {103, " display scale overload "},
    {104, " attempted multiple or illegal use of DYNAMIC"},
    {105, " delay is negative or too large"},
    {106, " can't write"},
    {108, " no subscripted state variables in this Version"},
    {109, " DOS hardware error: check device"},
    {121, " can't load new COMMAND.COM file"},
    {122, " DT must be CONSTANT for tdelay"},
    {123, " matrix \x01 is singular or ill-conditioned"},
    {196, " illegal dummy argument in FUNCTION, PROCEDURE, or MACRO"},
    {197, " Escape from INPUT - variable unchanged, or 0 if new"},
    {198, " line number out of range"},
    {199, " this statement may be used ONLY in command mode"},
    {200, " variable or function \x01 is not defined"},
    {201, " procedure or macro \x01 not defined"},
    {202, " unimplemented data type!"},
    {206, " channel number needed in CONNECT statement"},
    {207, " no compilation in command mode - use \"run\""},
    {208, " \"display 2\" needs a running display"},
    {215, " no DYNAMIC statement or \"dynamic\" program segment"},
    {218, " variables in \"dynamic\" segment must be REAL"},
    {219, " statement illegal in \"dynamic\" program segment"},
    {300, " statement illegal in job-control segment"},
};

// Scans from the start until a code matches exactly; 22 is found at the 21st row. The scan goes to
// the end when nothing matches, which is fine for a table this short. Markers and line breaks are
// returned as they are stored.
constexpr std::string_view error_message(int code) {
  for (const ErrorMessage& m : kErrorMessages)
    if (m.code == code) return m.text;
  // The answer for a code without a row: a gap such as 21, any number above 300, zero, or a
  // negative one. Callers get an empty text rather than a failure, and must decide themselves what
  // to show.
  return {};
}

// Holds when every code is greater than the one before it, which also rules out duplicates. The
// lookup does not depend on the order, but it does depend on codes being unique, since it stops at
// the first match.
constexpr bool error_codes_ascend() {
  // Starts at 1 because each step looks back at `i - 1`. The index is unsigned, so from 0 that
  // would wrap around to a huge value outside the table.
  for (std::size_t i = 1; i < std::size(kErrorMessages); ++i)
    if (kErrorMessages[i - 1].code >= kErrorMessages[i].code) return false;
  return true;
}
// Evaluated by the compiler, so a row put in the wrong place stops the build. A message for code
// 21, say, has to go between 20 and 22, not at the end.
static_assert(error_codes_ascend(), "each code has one message, in ascending order");

}  // namespace veskal
