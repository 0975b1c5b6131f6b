// Every error and stop code, its name and its message, in one list. The
// list makes the `ErrorCode` names and the message table, so the two cannot
// drift apart. In the texts "\n" starts a new line and the characters 1, 2
// and 3 stand for the inserted name, file name and channel number.
//
// Codes 1..300 are errors; a code not in the list prints no message. A
// negative code -n is error n found while a line was being entered.
// Codes 301..306 are program and run stops: they have no message.
#pragma once

#include <cstddef>
#include <string_view>

namespace veskal {

// The texts below spell the three markers as hex escapes, so a value changed here must change
// there too. A hex escape swallows every hex digit that follows it: `\x01 was` is the marker and a
// blank, but `\x01a` would be the single character 26. Each marker in the list is therefore
// followed by a blank, a newline escape or the closing quote.
inline constexpr char kInsertName = '\x01';
// Occurs in the texts of codes 11 and 38, the two that quote a file name.
inline constexpr char kInsertFileName = '\x02';
// Occurs in the texts of codes 63, 64 and 67. The marker is the character with value 3, not the
// digit `3`, so digits in a text are never mistaken for it.
inline constexpr char kInsertChannel = '\x03';

// clang-format off
#define VESKAL_ERROR_CODES(X) \
  X(kUndefinedStatement,       1,   " undefined statement") \
  X(kSubscriptOutOfBounds,     2,   " array subscript out of bounds") \
  X(kArithmeticOverflow,       3,   " arithmetic overflow ") \
  X(kReturnWithoutCall,        4,   " RETURN without CALL") \
  X(kDivideByZero,             5,   " attempt to divide by zero") \
  X(kFloatFormat,              6,   " floating-point format error") \
  X(kParenthesis,              7,   " missing or misplaced parenthesis") \
  X(kMultipleLists,            8,   " more than one display/type list,stash list,\n recover list, or SAMPLE statement") \
  X(kMathDomain,               9,   " square-root argument < 0, logarithm argument <=0,\n or power base <=0") \
  X(kIllegalCondition,         10,  " illegal conditional operator, or missing THEN") \
  X(kCannotConnect,            11,  " can't CONNECT \x02") \
  X(kLineTooLong,              12,  " input/output line too long") \
  X(kBadLineNumber,            13,  " bad line number, or out of range") \
  X(kIllegalVariable,          14,  " illegal or missing variable, or missing parenthesis") \
  X(kIdentifierTooLong,        15,  " identifier too long") \
  X(kOneStashList,             16,  " only one stash list is allowed") \
  X(kListTooLong,              17,  " display/type or stash/recover list too long") \
  X(kCannotRead,               18,  " can't read") \
  X(kNotDimensioned,           19,  " array \x01 was not DIMENSIONed") \
  X(kIntegerOverflow,          20,  " INTEGER overflow") \
  X(kIllegalInCommandMode,     22,  " this statement is illegal in command mode") \
  X(kMissingTo,                23,  " missing TO, or missing STEP value in FOR statement") \
  X(kLoopWithoutEnd,           24,  " FOR, WHILE, or REPEAT without a corresponding NEXT,\n END WHILE, or UNTIL; or incorrectly " "nested loops or IF/ELSE clauses") \
  X(kBracketOrComma,           25,  " missing bracket or comma in array or variable list") \
  X(kUnmatchedQuotes,          26,  " unmatched quotes in statement") \
  X(kEndWithoutLoop,           27,  " NEXT, END WHILE, or UNTIL without a corresponding\n FOR, WHILE, or REPEAT; or incorrectly " "nested loops or IF/ELSE clauses") \
  X(kMultipleDeclaration,      28,  " multiple declaration of variable or array \x01") \
  X(kMissingEquals,            29,  " missing equal sign, or unexpected char. before '=' ") \
  X(kNotConnected,             30,  " channel or file not CONNECTed") \
  X(kRealOrIntegerOnly,        31,  " operation restricted to REAL and INTEGER quantities") \
  X(kBadDimension,             32,  " dimension of array \x01 is <=0 or too large") \
  X(kIllegalTermination,       33,  " illegal termination of a statement or variable,\n          or illegal variable type") \
  X(kFileNameNeeded,           34,  " supply device and/or file name, in single quotes") \
  X(kMissingBlank,             35,  " undefined statement - missing blank or tab ?") \
  X(kIllegalArgument,          36,  " illegal argument; check for multiple declaration") \
  X(kIllegalDefinition,        37,  " command mode or illegal syntax in DEFINE or PROCEDURE") \
  X(kFileNotFound,             38,  "     file \x02\n not found on the specified device") \
  X(kProgramTooLarge,          39,  " user-area overflow - program is too large") \
  X(kOutOfRealStorage,         40,  " out of storage for REAL or COMPLEX values") \
  X(kOutOfIntegerStorage,      41,  " out of storage for INTEGER values") \
  X(kOperatorStackOverflow,    42,  " operator stack overflow") \
  X(kGoWithoutStop,            43,  " GO without STOP, or program change before GO") \
  X(kArgumentDelimiter,        44,  " illegal argument delimiter, or missing argument") \
  X(kIllegalFileName,          45,  " illegal file name or file extension; too long?") \
  X(kMissingEqualSign,         46,  " missing = sign!") \
  X(kSqrtOfNegative,           47,  " argument of SQRT < 0") \
  X(kBadLoopVariable,          48,  " loop control variable must be unsubscripted REAL") \
  X(kBadConnect,               49,  " bad CONNECT statement") \
  X(kIllegalChannel,           50,  " illegal channel number") \
  X(kOutOfData,                51,  " out of data!") \
  X(kIllegalRecursion,         52,  " illegal recursion in a function or procedure") \
  X(kWrongDimensionCount,      53,  " wrong number of dimensions in array element") \
  X(kExponentSign,             54,  " + or - expected after E in E-format") \
  X(kAlreadyDefined,           55,  " function or procedure is already defined") \
  X(kArgumentMismatch,         56,  " arguments in function/procedure call do not match") \
  X(kBadOctalOrHex,            57,  " illegal octal or hexadecimal number") \
  X(kRoutineWithoutEnd,        58,  " PROCEDURE or MACRO without end ,\n  or incorrectly nested loops or IF/ELSE clauses") \
  X(kFunctionNotInDynamic,     59,  " function \x01 not defined in \"dynamic\" segment") \
  X(kMissingOperator,          60,  " missing operator, or illegal variable") \
  X(kBadFftArray,              61,  " FFT array is not properly defined ") \
  X(kOnlyCommentsAfterLabel,   62,  " only comments may follow LABEL or RETURN on the same line") \
  X(kChannelAlreadyConnected,  63,  " Channel \x03 already CONNECTed") \
  X(kChannelNotConnected,      64,  " Channel \x03 not CONNECTed") \
  X(kConsoleDisconnected,      65,  " Channel 0 or 1 is DISCONNECTed!") \
  X(kNoSuchDevice,             66,  " no such device!") \
  X(kDisconnectNotConnected,   67,  " Channel \x03 not CONNECTed on DISCONNECT") \
  X(kNoSuchTarget,             68,  " non-existent target in GO TO or RESTORE") \
  X(kTooManyDimensions,        69,  " too many dimensions") \
  X(kUndefinedMatrixSymbol,    70,  " undefined symbol \x01 in vector/matrix expression") \
  X(kDummyOutsideDefinition,   71,  " dummy variable \x01 appears outside\n  its FUNCTION/PROCEDURE or MACRO definition") \
  X(kBadFftSize,               72,  " n for FFT must be 1024, 512, 256, 128, 64, or 32") \
  X(kSymbolUsedAsArray,        73,  " same symbol \x01 used for\n       variable or procedure and array") \
  X(kNonConformable,           74,  " attempt to use a non-conformable matrix") \
  X(kMatrixOrComplexSyntax,    75,  " illegal syntax in vector/matrix or complex expression") \
  X(kIllegalDynamicOperator,   76,  " illegal operator in \"dynamic\" segment") \
  X(kBadIncrement,             77,  " illegal value of line number increment") \
  X(kIfWithoutElse,            78,  " IF without ELSE, ELSE without PROCEED,\nor incorrectly nested loops and IF/ELSE clauses") \
  X(kLabelNotAtStart,          79,  " LABEL must be at start of line") \
  X(kBadArrayDimension,        80,  " dimension <2, out of range, or too many dimensions") \
  X(kOnlyCommentsAfterJump,    81,  " only comments, ELSE, or PROCEED may follow GO TO,\n EXIT, RESTORE, OLD, or CHAIN statements " "on the same line") \
  X(kBadLabel,                 82,  " illegal or duplicated LABEL") \
  X(kCannotPrintMatrix,        83,  " we can print arrays, but not matrix expressions!") \
  X(kIllegalVariableType,      84,  " attempt to use an illegal type of variable, \x01") \
  X(kRecursiveMatrixOperation, 85,  " illegal recursive matrix operation") \
  X(kNoSuchRule,               86,  " no such integration rule!") \
  X(kSpecifyTmax,              87,  " specify TMAX and check DT") \
  X(kNestedDefinition,         88,  " nested function or procedure definition") \
  X(kGoToSwitchedOff,          89,  " GO TO was switched OFF!!") \
  X(kDynamicTooLarge,          90,  " user-area overflow in \"dynamic\" program segment") \
  X(kNotInCommandMode,         91,  " statement illegal in command mode") \
  X(kNoStashList,              92,  " no stash list, or drun(r)* - rerun?") \
  X(kCheckNTooLarge,           93,  " CHECKN is larger than order of system") \
  X(kStepDeadlock,             94,  " variable-integration-step deadlock") \
  X(kCannotDisconnect,         95,  " can't DISCONNECT") \
  X(kStashElement,             96,  " explicit array elements illegal in stash list") \
  X(kPicVersionLimit,          97,  " maximum PIC version number is 999") \
  X(kIllegalExit,              98,  " illegal EXIT operation") \
  X(kNoProgramToSave,          99,  " no program to save") \
  X(kTooManyStates,            100, " too many state equations") \
  X(kStateRedefined,           101, " multiple definition of state variable \x01") \
  X(kDerivativeOutsideDynamic, 102, " derivative code in job-control segment,\n or jump into \"dynamic\" program segment") \
  X(kDisplayScaleOverload,     103, " display scale overload ") \
  X(kIllegalDynamic,           104, " attempted multiple or illegal use of DYNAMIC") \
  X(kBadDelay,                 105, " delay is negative or too large") \
  X(kCannotWrite,              106, " can't write") \
  X(kSubscriptedState,         108, " no subscripted state variables in this Version") \
  X(kHardwareError,            109, " DOS hardware error: check device") \
  X(kCannotLoadShell,          121, " can't load new COMMAND.COM file") \
  X(kDtNotConstant,            122, " DT must be CONSTANT for tdelay") \
  X(kSingularMatrix,           123, " matrix \x01 is singular or ill-conditioned") \
  X(kIllegalDummy,             196, " illegal dummy argument in FUNCTION, PROCEDURE, or MACRO") \
  X(kInputEscape,              197, " Escape from INPUT - variable unchanged, or 0 if new") \
  X(kLineOutOfRange,           198, " line number out of range") \
  X(kCommandModeOnly,          199, " this statement may be used ONLY in command mode") \
  X(kNotDefined,               200, " variable or function \x01 is not defined") \
  X(kRoutineNotDefined,        201, " procedure or macro \x01 not defined") \
  X(kUnimplementedType,        202, " unimplemented data type!") \
  X(kChannelNeeded,            206, " channel number needed in CONNECT statement") \
  X(kNoCompileInCommandMode,   207, " no compilation in command mode - use \"run\"") \
  X(kDisplayNeedsRun,          208, " \"display 2\" needs a running display") \
  X(kNoDynamicSegment,         215, " no DYNAMIC statement or \"dynamic\" program segment") \
  X(kDynamicRealOnly,          218, " variables in \"dynamic\" segment must be REAL") \
  X(kIllegalInDynamic,         219, " statement illegal in \"dynamic\" program segment") \
  X(kIllegalInJobControl,      300, " statement illegal in job-control segment") \
  X(kStopEnd,                  301, "")  /* end of the program or a DYNAMIC line; a key during a listing */ \
  X(kStopKey,                  302, "")  /* STOP, a key between two lines, single step: go resumes */ \
  X(kStopTerm,                 303, "")  /* the term condition of a run was met */ \
  X(kStopOffGraph,             304, "")  /* a point fell outside the graph while XCCC is not 0 */ \
  X(kStopRecoverEnd,           305, "")  /* the recover data ran out before the last point */ \
  X(kStopRunKey,               306, "")  /* a key pressed during a run */
// clang-format on

// The names convert to the stored number, so the reporter and the tests
// compare them with a `VeskalError`'s code directly.
enum ErrorCode : int {
// Keeps the name and number of a row and drops its text: the row for code 5 becomes `kDivideByZero
// = 5,`. Two rows with the same name fail to compile here. Two rows with the same number would
// pass as an enum, and are caught by `codes_ascend` instead.
#define VESKAL_ERROR_NAME(name, number, text) name = number,
  VESKAL_ERROR_CODES(VESKAL_ERROR_NAME)
#undef VESKAL_ERROR_NAME
};

// The border between errors and stops: in the table, a code at or above this one is a stop and
// must have an empty text.
inline constexpr int kFirstStopCode = kStopEnd;
// Upper limit of the accepted codes. A stop added after 306 must become the value here, or
// `errors_have_messages_and_stops_none` rejects its row; the assertion on the range 301..306 has
// to move with it.
inline constexpr int kLastStopCode = kStopRunKey;

// One row of the table. The members are filled in this order, number first, by the braces of the
// entry macro.
struct ErrorMessage {
  int code;
  // A view of a string literal, which lives as long as the program, so nothing is owned or freed.
  // Its length runs to the terminating zero; the markers 1 to 3 are not zero and do not cut the
  // text short.
  std::string_view text;
};

// Second expansion of the same list, this time dropping the name, so the rows stand in the order
// of the enum. The stops get rows as well, with empty texts: 124 messages and 6 stops make 130
// rows. Where a long text is written as two literals side by side, as for code 24, they form one
// macro argument and are joined into one string; commas inside the quotes do not split it.
inline constexpr ErrorMessage kErrorMessages[] = {
#define VESKAL_ERROR_ENTRY(name, number, text) {number, text},
    VESKAL_ERROR_CODES(VESKAL_ERROR_ENTRY)
#undef VESKAL_ERROR_ENTRY
};

// Looks for an exact match, row by row, since the numbers have gaps and cannot serve as an index.
// The code must be in its positive form: 5 gives " attempt to divide by zero", while -5, the same
// error found on entry, matches no row, so the sign has to be removed first. The text comes back
// with its markers still in it.
constexpr std::string_view error_message(int code) {
  for (const ErrorMessage& m : kErrorMessages)
    if (m.code == code) return m.text;
  // Reached for a number without a row, such as 0, 21, 107 or a negative code. The result is as
  // empty as that of a stop like 301, so an empty text alone does not tell an unknown code from a
  // stop. Test it by its size; the data pointer of a default view is null.
  return {};
}

namespace error_table {

// Compares each row with the one before it. The test is `>=`, so a repeated number fails just as a
// falling one does: 20 then 22 passes, 22 then 22 does not. Gaps are allowed. A duplicate would
// otherwise go unnoticed, as `error_message` returns the first match and the second row could
// never be reached.
constexpr bool codes_ascend() {
  for (std::size_t i = 1; i < std::size(kErrorMessages); ++i)
    if (kErrorMessages[i - 1].code >= kErrorMessages[i].code) return false;
  return true;
}

// Errors are 1..300 and each has a message; the stops follow without one.
constexpr bool errors_have_messages_and_stops_none() {
  for (const ErrorMessage& m : kErrorMessages) {
    // Zero and negative numbers may not be listed, because the sign is what marks an error found
    // on entry; a listed -5 would collide with error 5 in that form.
    if (m.code < 1 || m.code > kLastStopCode) return false;
    // Compares two truth values that must agree: the code is a stop, and the text is empty. 300
    // with a text gives false and false, 301 without one gives true and true, and both pass. An
    // error with an empty text, or a stop with a message, makes them differ and fails the check.
    if ((m.code >= kFirstStopCode) != m.text.empty()) return false;
  }
  return true;
}

// Counts the rows that have a text. The stops add 0, so of the 130 rows 124 are counted.
constexpr std::size_t messages() {
  std::size_t n = 0;
  for (const ErrorMessage& m : kErrorMessages) n += m.text.empty() ? 0 : 1;
  return n;
}

}  // namespace error_table

// These checks run during compilation, in every source file that includes the header, so a bad
// edit to the list stops the build and costs nothing at run time.
static_assert(error_table::codes_ascend(), "each code is listed once, in ascending order");
static_assert(error_table::errors_have_messages_and_stops_none());
// Pins the numbers themselves. The other checks only compare the stops with these two constants,
// and would still pass if all six were shifted upwards together.
static_assert(kFirstStopCode == 301 && kLastStopCode == 306, "the stop codes are 301..306");
// A message added to or taken from the list changes the count, so this number must be changed in
// the same edit. A new stop leaves it alone.
static_assert(error_table::messages() == 124, "the message table lists 124 error messages");

}  // namespace veskal
