// VECTOR, DOT, MATRIX and FFT: exact cases, comparisons with double
// precision references computed here, the errors and the trace display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "core/symbol_table.h"
#include "language/evaluator.h"
#include "session/dispatcher.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

constexpr double kTwoPi = 6.283185307179586;

using Values = std::vector<float>;

// A plain struct and not a gtest fixture, so that a test can build a new session for each case and
// no case sees the variables or errors of another.
struct Arrays : test::Session {
  Workspace& w = *ws;

  // Executes one command line (readable form, see test::tokenised) as the
  // main loop would; returns the error code, 0 when there is none.
  int execute(std::string_view readable) {
    // The first character of the tokenised line goes to set_line as a separate argument, the rest
    // as the text.
    const std::string line = test::tokenised(readable);
    set_line(line.substr(1), static_cast<uint8_t>(line[0]));
    // Each line starts with the whole REAL store below the top and a reset evaluator, whatever the
    // line before left behind.
    w.real_top = kRealSlots;
    reset_evaluator(w);
    return test::error_of([&] { execute_line(w); });
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  void declare(const std::string& readable) { ASSERT_EQ(execute(readable), 0) << readable; }

  // Looks up any symbol, so scalar() uses it as well.
  SymbolEntry& array(std::string_view name) {
    SymbolEntry* e = find_symbol(w, name);
    EXPECT_NE(e, nullptr) << name;
    return *e;
  }
  // The elements in storage (column-major) order.
  void fill(std::string_view name, const Values& values) {
    // The count is not checked against the array: `values` must not be longer than it. With a
    // shorter list the remaining elements keep their values.
    const int base = array_element_slot(w, array(name), 0);
    for (std::size_t i = 0; i < values.size(); ++i)
      real_slot(w, base + static_cast<int>(i)) = values[i];
  }
  Values read(std::string_view name) {
    SymbolEntry& a = array(name);
    const int base = array_element_slot(w, a, 0);
    // Sized by the array itself, so comparing the result with a list also checks the number of
    // elements.
    Values out(static_cast<std::size_t>(array_element_count(w, a)));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = real_slot(w, base + static_cast<int>(i));
    return out;
  }
  float scalar(std::string_view name) { return real_slot(w, array(name).value_index); }
};

// ---------------------------------------------------------------- VECTOR, DOT

struct Vectors : Arrays {
  // Case matters in names: `m` is 3 by 2 and `M` is 2 by 2. c and q are not filled, and tests
  // count on their elements being 0. The nines in v expose an element that a statement fails to
  // write.
  Vectors() {
    declare("{dimension}a[3],b[3],v[3],c[2],m[3,2],x[2],M[2,2],q[4]");
    fill("a", {1, 2, 3});
    fill("b", {4, 5, 6});
    fill("m", {1, 2, 3, 4, 5, 6});  // rows (1,4), (2,5), (3,6)
    fill("x", {1, -1});
    fill("v", {9, 9, 9});
  }
};

// With x = (1, -1) each row of m*x is 1-4, 2-5 or 3-6, so -3 throughout. The case `b-m*x+0.5*a`
// then gives 4+3+0.5 = 7.5, 5+3+1 = 9 and 6+3+1.5 = 10.5.
TEST(VectorStatement, LinearCombinations) {
  const struct {
    const char* text;
    Values v;
  } cases[] = {
      {"v=2*a-b", {-2, -1, 0}},     {"v=-a", {-1, -2, -3}},
      {"v=0", {0, 0, 0}},           {"v=a", {1, 2, 3}},
      {"v=-2*a+b-a", {1, -1, -3}},  {"v=m*x", {-3, -3, -3}},
      {"v=a+m*x", {-2, -1, 0}},     {"v=b-m*x+0.5*a", {7.5f, 9, 10.5f}},
      {"v=a[3]*b", {12, 15, 18}},                            // an element as the coefficient
      {"v=0.5*a", {0.5f, 1, 1.5f}}, {"v=0*a+b", {4, 5, 6}},  // a coefficient that starts with 0
  };
  for (const auto& c : cases) {
    Vectors s;
    EXPECT_EQ(s.execute(std::string("{VECTOR}") + c.text), 0) << c.text;
    EXPECT_EQ(s.read("v"), c.v) << c.text;
  }
}

TEST(VectorStatement, SumsRoundEveryStep) {
  // 1 + 2^-24 + 2^-24 rounds to 1 at each step; a wider sum would not.
  Vectors s;
  // Half the distance from 1 to the next float. Each single addition is a tie that rounds to the
  // even 1, while the exact sum 1 + 2^-23 is itself a float and would show.
  const float tiny = std::ldexp(1.0f, -24);
  s.declare("{dimension}d[3],e[3],f[3],n[3,3],y[3]");
  s.fill("d", {1, 1, 1});
  s.fill("e", {tiny, tiny, tiny});
  // Each row is (1, tiny, tiny), so n*y runs through the same additions as d+e+e, now inside one
  // matrix product.
  s.fill("n", {1, 1, 1, tiny, tiny, tiny, tiny, tiny, tiny});
  s.fill("y", {1, 1, 1});
  ASSERT_EQ(s.execute("{VECTOR}f=d+e+e"), 0);
  EXPECT_EQ(s.read("f"), (Values{1, 1, 1}));
  ASSERT_EQ(s.execute("{VECTOR}f=n*y"), 0);
  EXPECT_EQ(s.read("f"), (Values{1, 1, 1}));
}

// The sums are 1+4+9 = 14 and 4+10+18 = 32. Reading the whole of q shows that only its second
// element changes, and the pair of statements on one line shows that DOT ends properly at `|`.
TEST(DotStatement, IntoScalarsAndElements) {
  Vectors s;
  ASSERT_EQ(s.execute("{DOT}s=a*a"), 0);  // a new name becomes a REAL scalar
  EXPECT_EQ(s.scalar("s"), 14.0f);
  ASSERT_EQ(s.execute("{DOT}q[2]=a*b"), 0);
  EXPECT_EQ(s.read("q"), (Values{0, 32, 0, 0}));
  ASSERT_EQ(s.execute("{DOT}s=b*a|{DOT}t=c*c"), 0);
  EXPECT_EQ(s.scalar("s"), 32.0f);
  EXPECT_EQ(s.scalar("t"), 0.0f);
}

// The groups of codes tell the checks apart: 70 is a name that is no REAL array, 74 a size or
// shape that does not fit, 75 a missing `*`, and 85 a target that also stands on the right, be it
// alone, scaled or as a factor.
TEST(VectorStatement, Errors) {
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"{VECTOR}u=a", 70},      // unknown target
      {"{VECTOR}r=a", 70},      // a REAL scalar is no array
      {"{VECTOR}k=a", 70},      // INTEGER array
      {"{VECTOR}a=k", 70},      // INTEGER array operand
      {"{VECTOR}m=a", 74},      // two-dimensional target
      {"{VECTOR}v-a", 29},      //
      {"{VECTOR}v=a+c", 74},    // another size
      {"{VECTOR}v=2*c", 74},    //
      {"{VECTOR}v=M*x", 74},    // rows differ from the target's size
      {"{VECTOR}v=m*a", 74},    // x does not fit the columns
      {"{VECTOR}v=2*m", 74},    // a coefficient times a matrix
      {"{VECTOR}v=2+a", 75},    // coefficient without `*`
      {"{VECTOR}v=m+a", 75},    // matrix without `*`
      {"{VECTOR}v=v+a", 85},    //
      {"{VECTOR}v=a-2*v", 85},  //
      {"{VECTOR}v=m*v", 85},    //
      {"{VECTOR}v=a*2", 33},    // the term ends after `a`
      {"{VECTOR}v=u*a", 200},   // the coefficient's own error
      {"{DOT}s-a*b", 29},       //
      {"{DOT}f(1)=a*b", 84},    //
      {"{DOT}k[1]=a*b", 84},    //
      {"{DOT}z=a*b", 84},       // COMPLEX scalar
      {"{DOT}u[1]=a*b", 19},    //
      {"{DOT}s=u*b", 70},       //
      {"{DOT}s=m*x", 74},       //
      {"{DOT}s=a*c", 74},       //
      {"{DOT}s=a+b", 75},       //
  };
  for (const auto& c : cases) {
    Vectors s;
    // Declared anew for each case, so that k, z and r exist with the wrong type while u stays
    // undefined.
    s.declare("{INTEGER}k[3]|{COMPLEX}z|{=}r=1");
    EXPECT_EQ(s.execute(c.text), c.code) << c.text;
  }
}

TEST(VectorStatement, ErrorNamesTheSymbol) {
  Vectors s;
  EXPECT_NE(s.run("VECTOR ghost = a\n")
                .find("Error 70: undefined symbol ghost  in vector/matrix expression"),
            std::string::npos);
}

TEST(VectorStatement, TraceShowsTheTargetAndTheDotEcho) {
  Vectors s;
  // In the last statement the term `a` is complete before `*2` is refused, so v already holds 1,
  // 2, 3 and is displayed before error 33 appears.
  const std::string out = s.run("trace 4\nVECTOR v = 2*a - b\nDOT s = a*b\nVECTOR v = a*2\n");
  EXPECT_EQ(out,
            ">trace 4\n>VECTOR v = 2*a - b\n\n"
            "v[   3] REAL ARRAY (in column major sequence)\n"
            "-2.00000E+00\t-1.00000E+00\t 0.00000E+00\t\n"
            ">DOT s = a*b\nA:s     = 3.20000E+01\n"
            ">VECTOR v = a*2\n\n"
            "v[   3] REAL ARRAY (in column major sequence)\n"
            " 1.00000E+00\t 2.00000E+00\t 3.00000E+00\t\n"
            "\nError 33: illegal termination of a statement or variable,\n"
            "          or illegal variable type\n\n>");
}

// ---------------------------------------------------------------- MATRIX

// Gauss-Jordan elimination in double with partial pivoting; rows of `a`.
std::vector<std::vector<double>> reference_inverse(std::vector<std::vector<double>> a) {
  // Each row operation on `a` is repeated on `inv`, which starts as the identity and ends as the
  // inverse. There is no test for a zero pivot, so the matrix must be regular.
  const std::size_t n = a.size();
  std::vector<std::vector<double>> inv(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    // The largest remaining entry of the column becomes the pivot, which keeps the factors f small
    // and the rounding errors with them.
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
    std::swap(a[p], a[k]);
    std::swap(inv[p], inv[k]);
    // Copied first, because the loop below overwrites a[k][k] with 1 and later columns still need
    // the old value.
    const double d = a[k][k];
    for (std::size_t c = 0; c < n; ++c) {
      a[k][c] /= d;
      inv[k][c] /= d;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i == k) continue;
      // Copied for the same reason: the loop turns a[i][k] into 0.
      const double f = a[i][k];
      for (std::size_t c = 0; c < n; ++c) {
        a[i][c] -= f * a[k][c];
        inv[i][c] -= f * inv[k][c];
      }
    }
  }
  return inv;
}

// Rows of a matrix into column-major storage and back.
Values column_major(const std::vector<std::vector<double>>& rows) {
  Values out;
  for (std::size_t c = 0; c < rows.size(); ++c)
    for (const auto& row : rows) out.push_back(static_cast<float>(row[c]));
  return out;
}

// R is not square and v has one dimension; they serve the shape errors. P and Q are a pair of
// another size than A, B and C.
struct Matrices : Arrays {
  Matrices() { declare("{dimension}A[2,2],B[2,2],C[2,2],P[3,3],Q[3,3],R[3,2],v[2]"); }
};

// C exchanges columns when it stands on the right and rows when it stands on the left, so the
// cases pin down the order of the factors. For B*B the first row is 1*1+3*2 = 7 and 1*3+3*4 = 15,
// the second 10 and 22, stored by columns as 7, 10, 15, 22.
TEST(MatrixStatement, Forms) {
  const struct {
    const char* text;
    Values a;
  } cases[] = {
      {"A=0", {0, 0, 0, 0}},          {"A=1", {1, 0, 0, 1}},
      {"A=B", {1, 2, 3, 4}},          {"A=-B", {-1, -2, -3, -4}},
      {"A=2*B", {2, 4, 6, 8}},        {"A=-0.5*B", {-0.5f, -1, -1.5f, -2}},
      {"A=B*C", {3, 4, 1, 2}},         // B's columns exchanged
      {"A=C*B", {2, 1, 4, 3}},         // B's rows exchanged: (2,4), (1,3)
      {"A=-2*B*C", {-6, -8, -2, -4}},  // (-2B)C
      {"A=B*B", {7, 10, 15, 22}},     {"A=B*C*C", {1, 2, 3, 4}},
      {"A=$Tr(B)", {1, 3, 2, 4}},     {"A=v[2]*B", {5, 10, 15, 20}},
  };
  for (const auto& c : cases) {
    Matrices s;
    // Nines everywhere, so that `A=0` and `A=1` must write the zeros as well.
    s.fill("A", {9, 9, 9, 9});
    s.fill("B", {1, 2, 3, 4});  // rows (1,3), (2,4)
    s.fill("C", {0, 1, 1, 0});  // the exchange
    s.fill("v", {0, 5});
    EXPECT_EQ(s.execute(std::string("{MATRIX}") + c.text), 0) << c.text;
    EXPECT_EQ(s.read("A"), c.a) << c.text;
  }
}

// Permutations need only row exchanges and pivots of 1, so nothing is rounded and exact comparison
// is fair. The first two matrices are their own inverses; the cycle is not, and would reveal a
// result whose exchanges were undone in the wrong order.
TEST(MatrixStatement, InverseOfIdentityAndPermutationsIsExact) {
  const struct {
    const char* name;
    Values b, inverse;
  } cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      // rows (0,1,0), (1,0,0), (0,0,1): the first pivot exchanges rows 1 and 2
      {"exchange", {0, 1, 0, 1, 0, 0, 0, 0, 1}, {0, 1, 0, 1, 0, 0, 0, 0, 1}},
      // rows (0,1,0), (0,0,1), (1,0,0): row 3 serves the first pivot; the
      // inverse is the transpose
      {"cycle", {0, 0, 1, 1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    Matrices s;
    s.fill("Q", c.b);
    EXPECT_EQ(s.execute("{MATRIX}P=$In(Q)"), 0) << c.name;
    EXPECT_EQ(s.read("P"), c.inverse) << c.name;
  }
  Matrices s;
  ASSERT_EQ(s.execute("{MATRIX}Q=1|{MATRIX}P=$In(Q)"), 0);
  EXPECT_EQ(s.read("P"), (Values{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// The 2 added on the diagonal raises the pivots: the first entry is 1 + 2 - 0 = 3.
TEST(MatrixStatement, InverseAndProductAgreeWithDoublePrecision) {
  std::vector<std::vector<double>> rows(5, std::vector<double>(5));
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t k = 0; k < 5; ++k)
      rows[i][k] = 1.0 / static_cast<double>(i + k + 1) + (i == k ? 2.0 : 0.0) -
                   0.25 * static_cast<double>((i * 3 + k) % 4);
  const Values b = column_major(rows);  // the REAL values the system sees
  std::vector<std::vector<double>> exact(5, std::vector<double>(5));
  // The reference starts from the rounded REAL values and not from `rows`, so both inversions work
  // on the very same matrix.
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t k = 0; k < 5; ++k) exact[i][k] = static_cast<double>(b[k * 5 + i]);
  const auto inverse = reference_inverse(exact);

  Arrays s;
  s.declare("{dimension}A[5,5],B[5,5],C[5,5]");
  s.fill("B", b);
  ASSERT_EQ(s.execute("{MATRIX}A=$In(B)"), 0);
  const Values a = s.read("A");
  // Errors in an inverse scale with its size, so the tolerance is taken relative to its largest
  // entry.
  double largest = 0;
  for (const auto& row : inverse)
    for (double x : row) largest = std::max(largest, std::fabs(x));
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t k = 0; k < 5; ++k)
      EXPECT_NEAR(a[k * 5 + i], inverse[i][k], 2e-6 * largest) << i << "," << k;

  // B times its inverse, formed by the statement, against the double product.
  ASSERT_EQ(s.execute("{MATRIX}C=B*A"), 0);
  const Values c = s.read("C");
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t k = 0; k < 5; ++k) {
      // Two questions are kept apart: the close bound of 1e-6 against this sum tests the
      // multiplication alone, while the wider 1e-5 against the identity also takes in the error of
      // the inverse.
      double sum = 0;
      for (std::size_t l = 0; l < 5; ++l)
        sum += static_cast<double>(b[l * 5 + i]) * static_cast<double>(a[k * 5 + l]);
      EXPECT_NEAR(c[k * 5 + i], sum, 1e-6) << i << "," << k;
      EXPECT_NEAR(c[k * 5 + i], i == k ? 1.0 : 0.0, 1e-5) << i << "," << k;
    }
}

// An operand equal to the target gives 85 in each position tried, and a `$` function must be the
// whole right side: text before it gives 75, text after it 33.
TEST(MatrixStatement, Errors) {
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"{MATRIX}X=0", 70},         // unknown
      {"{MATRIX}v=0", 74},         // one dimension
      {"{MATRIX}R=0", 74},         // not square
      {"{MATRIX}A-0", 29},         //
      {"{MATRIX}A=2", 75},         // a lone scalar other than 0 or 1
      {"{MATRIX}A=2B", 75},        // scalar without `*`
      {"{MATRIX}A=$Xy(B)", 75},    //
      {"{MATRIX}A=$Tr[B]", 75},    //
      {"{MATRIX}A=2*$Tr(B)", 75},  // a `$` function not alone
      {"{MATRIX}A=B*$In(B)", 75},  //
      {"{MATRIX}A=$In(B", 33},     //
      {"{MATRIX}A=$Tr(B)*B", 33},  //
      {"{MATRIX}A=$Tr(A)", 85},    //
      {"{MATRIX}A=$In(A)", 85},    //
      {"{MATRIX}A=A*B", 85},       //
      {"{MATRIX}A=B*A", 85},       //
      {"{MATRIX}A=2*A", 85},       //
      {"{MATRIX}A=-A", 85},        //
      {"{MATRIX}A=P", 74},         // another n
      {"{MATRIX}A=B*R", 74},       //
      {"{MATRIX}A=k", 70},         // INTEGER array
      {"{MATRIX}A=u*B", 200},      // the scalar's own error
      {"{MATRIX}A=$In(C)", 123},   // zero column
      {"{MATRIX}A=$In(D)", 123},   // equal rows: the second pivot is 0
  };
  for (const auto& c : cases) {
    Matrices s;
    // k has the shape of A, so only its type can be the reason for error 70.
    s.declare("{INTEGER}k[2,2]|{dimension}D[2,2]");
    s.fill("B", {1, 2, 3, 4});
    // Rows (0,1) and (0,1): no pivot in the first column. D below has rows (1,2) and (1,2), where
    // the first step leaves 2 - 1*2 = 0 as the second pivot.
    s.fill("C", {0, 0, 1, 1});
    s.fill("D", {1, 1, 2, 2});
    EXPECT_EQ(s.execute(c.text), c.code) << c.text;
  }
}

// Here the second column is zero, and the message must name the operand C and not the target A.
TEST(MatrixStatement, SingularMatrixIsNamed) {
  Matrices s;
  s.fill("C", {1, 1, 0, 0});
  const std::string out = s.run("MATRIX A = $In(C)\n");
  EXPECT_NE(out.find("Error 123: matrix C      is singular or ill-conditioned"), std::string::npos)
      << out;
}

TEST(MatrixStatement, WorkAreaMustFitBelowTheRealTop) {
  {
    Arrays s;
    // G and H have 900 elements each, so a copy for the product cannot fit in what remains.
    s.declare("{dimension}G[30,30],H[30,30]");  // 270 slots left free
    EXPECT_EQ(s.execute("{MATRIX}G=H*H"), 40);
    EXPECT_EQ(s.execute("{MATRIX}G=$In(H)"), 40);
    EXPECT_EQ(s.execute("{MATRIX}G=2*H|{MATRIX}G=$Tr(H)"), 0);  // no work area
  }
  // Exactly n*n free slots hold the product's copy; the inversion wants one more.
  Arrays s;
  s.declare("{dimension}G[10,10],H[10,10]");
  // An array takes one slot more than its elements.
  s.declare("{dimension}Z[" + std::to_string(kRealSlots - 100 - s.w.next_real - 1) + "]");
  ASSERT_EQ(s.w.next_real + 100, kRealSlots);
  // The identity is invertible, so the error 40 further down can only come from the missing slot.
  s.declare("{MATRIX}H=1");
  EXPECT_EQ(s.execute("{MATRIX}G=H*H"), 0);
  EXPECT_EQ(s.execute("{MATRIX}G=$In(H)"), 40);
  // The work area is borrowed above next_real, which must stand where it stood after the success
  // and after the failure.
  EXPECT_EQ(s.w.next_real + 100, kRealSlots);  // nothing was reserved
}

// The columns of the transpose are (1,3) and (2,4); each takes a line of its own, with a blank
// line between them.
TEST(MatrixStatement, TraceShowsTheResultColumnByColumn) {
  Matrices s;
  s.fill("B", {1, 2, 3, 4});
  const std::string out = s.run("trace 4\nMATRIX A = $Tr(B)\n");
  EXPECT_EQ(out,
            ">trace 4\n>MATRIX A = $Tr(B)\n\n"
            "A[   2,   2] REAL ARRAY (in column major sequence)\n"
            " 1.00000E+00\t 3.00000E+00\t\n\n"
            " 2.00000E+00\t 4.00000E+00\t\n>");
}

// ---------------------------------------------------------------- FFT

using Spectrum = std::vector<std::complex<double>>;

// The discrete Fourier transform straight from its definition, in double.
Spectrum reference_dft(const Values& x, const Values& y, int sign) {
  const std::size_t n = x.size();
  Spectrum out(n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t j = 0; j < n; ++j) {
      // Taking j*k modulo n keeps the angle within one turn, where sine and cosine lose no
      // accuracy to a large argument; the value is unchanged because whole turns drop out.
      const double angle =
          sign * kTwoPi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      out[k] += std::complex<double>(x[j], y[j]) * std::polar(1.0, angle);
    }
  return out;
}

// S is one element short for 32 points, and T has 64 elements but two dimensions, so each fails
// for one reason. Tests that fill only X count on Y starting at 0.
struct Transforms : Arrays {
  Transforms() { declare("{dimension}X[64],Y[64],U[64],V[64],S[31],T[32,2],W[32],Z[32]"); }
};

Values impulse(std::size_t n) {
  Values v(n, 0.0f);
  v[0] = 1.0f;
  return v;
}

// Each output is 1 plus zeros, and the way back sums 64 ones and divides by 64. These values are
// exact in floating point, so the test can demand equality.
TEST(FftStatement, UnitImpulseGivesAFlatSpectrum) {
  Transforms s;
  s.fill("X", impulse(64));
  ASSERT_EQ(s.execute("{FFT}F,64,X,Y"), 0);
  EXPECT_EQ(s.read("X"), Values(64, 1.0f));
  EXPECT_EQ(s.read("Y"), Values(64, 0.0f));
  ASSERT_EQ(s.execute("{FFT}I,64,X,Y"), 0);  // and back
  EXPECT_EQ(s.read("X"), impulse(64));
  EXPECT_EQ(s.read("Y"), Values(64, 0.0f));
}

TEST(FftStatement, SixtyFourPointsAgreeWithTheDefinition) {
  Values x(64), y(64);
  for (std::size_t j = 0; j < 64; ++j) {
    const double t = static_cast<double>(j);
    // Sines and cosines fall into single bins, whereas the ramp t/64 and the pulses at each fifth
    // point spread over the spectrum. Both parts of the input are non-zero, so a mix-up of real
    // and imaginary parts would show.
    x[j] = static_cast<float>(std::sin(kTwoPi * 3 * t / 64) + 0.5 * std::cos(kTwoPi * 7 * t / 64) +
                              t / 64);
    y[j] = static_cast<float>(0.25 * std::cos(kTwoPi * 11 * t / 64) - (j % 5 == 0 ? 1.0 : 0.0));
  }
  for (int inverse = 0; inverse <= 1; ++inverse) {
    Transforms s;
    s.fill("X", x);
    s.fill("Y", y);
    ASSERT_EQ(s.execute(inverse ? "{FFT}I,64,X,Y" : "{FFT}F,64,X,Y"), 0);
    const Spectrum want = reference_dft(x, y, inverse ? 1 : -1);
    // The statement divides the inverse by n and reference_dft does not, so the expected values
    // and the tolerance are both divided by 64 here.
    const double scale = inverse ? 64.0 : 1.0;
    const Values gx = s.read("X"), gy = s.read("Y");
    for (std::size_t k = 0; k < 64; ++k) {
      EXPECT_NEAR(gx[k], want[k].real() / scale, 2e-5 / scale) << inverse << " " << k;
      EXPECT_NEAR(gy[k], want[k].imag() / scale, 2e-5 / scale) << inverse << " " << k;
    }
  }
}

// A cosine of one period is half of each of two opposite rotations, so bins 1 and 31 receive 32/2
// = 16 each. X has 64 elements, of which the statement takes the first 32.
TEST(FftStatement, CosineFallsIntoItsTwoBins) {
  Transforms s;
  Values x(32);
  for (std::size_t j = 0; j < 32; ++j)
    x[j] = static_cast<float>(std::cos(kTwoPi * static_cast<double>(j) / 32));
  s.fill("X", x);
  ASSERT_EQ(s.execute("{FFT}F,32,X,Y"), 0);
  const Values gx = s.read("X"), gy = s.read("Y");
  for (std::size_t k = 0; k < 32; ++k) {
    EXPECT_NEAR(gx[k], k == 1 || k == 31 ? 16.0 : 0.0, 1e-5) << k;
    EXPECT_NEAR(gy[k], 0.0, 1e-5) << k;
  }
}

// Mode R transforms two real sequences at once: X and U receive the real and imaginary parts for
// x, Y and V those for y. The reference transforms each with a zero imaginary part.
TEST(FftStatement, TwoRealTransformsAreSeparated) {
  Values x(32), y(32);
  for (std::size_t j = 0; j < 32; ++j) {
    x[j] = static_cast<float>(std::sin(0.3 * static_cast<double>(j)) + 1.0);
    y[j] = static_cast<float>(static_cast<double>(j % 7) - 2.5);
  }
  Transforms s;
  s.fill("X", x);
  s.fill("Y", y);
  ASSERT_EQ(s.execute("{FFT}R,32,X,Y,U,V"), 0);
  const Values zero(32, 0.0f);
  const Spectrum fx = reference_dft(x, zero, -1), fy = reference_dft(y, zero, -1);
  const Values gx = s.read("X"), gy = s.read("Y"), gu = s.read("U"), gv = s.read("V");
  for (std::size_t k = 0; k < 32; ++k) {
    EXPECT_NEAR(gx[k], fx[k].real(), 1e-5) << k;
    EXPECT_NEAR(gu[k], fx[k].imag(), 1e-5) << k;
    EXPECT_NEAR(gy[k], fy[k].real(), 1e-5) << k;
    EXPECT_NEAR(gv[k], fy[k].imag(), 1e-5) << k;
  }
  // For real input the imaginary parts at 0 and n/2 are sums of sines of whole multiples of pi, so
  // they vanish and exact zero is required.
  EXPECT_EQ(gu[0], 0.0f);
  EXPECT_EQ(gv[0], 0.0f);
  EXPECT_EQ(gu[16], 0.0f);  // element n/2+1: a plain 0, not -0
  EXPECT_EQ(gv[16], 0.0f);
  // The comparisons above accept -0, as it equals 0; only the sign bit tells them apart.
  EXPECT_FALSE(std::signbit(gu[16]) || std::signbit(gv[16]));

  // With y = 0, Y and V stay zero and X + iU is what FFT F gives for x.
  Transforms r;
  r.fill("X", x);
  r.fill("W", x);
  ASSERT_EQ(r.execute("{FFT}R,32,X,Y,U,V|{FFT}F,32,W,Z"), 0);
  const Values rx = r.read("X"), ru = r.read("U"), w = r.read("W"), z = r.read("Z");
  const Values ry = r.read("Y"), rv = r.read("V");
  for (std::size_t k = 0; k < 32; ++k) {
    EXPECT_NEAR(rx[k], w[k], 1e-5) << k;
    EXPECT_NEAR(ru[k], z[k], 1e-5) << k;
    EXPECT_NEAR(ry[k], 0.0, 1e-5) << k;  // zero up to rounding
    EXPECT_NEAR(rv[k], 0.0, 1e-5) << k;
  }
  EXPECT_EQ(ru[16], 0.0f);
  EXPECT_EQ(rv[16], 0.0f);
}

// x[31] and y[30] make the sum wrap around the end. At k = 0 it is 1*3 + (-1)*(-2) + 0.5*(-0.5) =
// 4.75, where a convolution without wrapping would give 3.
TEST(FftStatement, CircularConvolution) {
  const Values x = [] {
    Values v(32, 0.0f);
    v[0] = 1, v[1] = 2, v[2] = -1, v[31] = 0.5f;
    return v;
  }();
  const Values y = [] {
    Values v(32, 0.0f);
    v[0] = 3, v[1] = -0.5f, v[2] = 2, v[3] = 1, v[30] = -2;
    return v;
  }();
  Transforms s;
  s.fill("X", x);
  s.fill("Y", y);
  ASSERT_EQ(s.execute("{FFT}C,32,X,Y"), 0);
  const Values gx = s.read("X"), gy = s.read("Y");
  for (std::size_t k = 0; k < 32; ++k) {
    double sum = 0;
    // The added 32 keeps the unsigned index from passing below zero before the modulo.
    for (std::size_t j = 0; j < 32; ++j)
      sum += static_cast<double>(x[j]) * static_cast<double>(y[(k + 32 - j) % 32]);
    EXPECT_NEAR(gx[k], sum, 1e-5) << k;
    EXPECT_NEAR(gy[k], 0.0, 1e-5) << k;
  }
  // The unit impulse returns the other sequence.
  Transforms t;
  t.fill("X", impulse(32));
  t.fill("Y", y);
  ASSERT_EQ(t.execute("{FFT}C,32,X,Y"), 0);
  const Values tx = t.read("X");
  for (std::size_t k = 0; k < 32; ++k) EXPECT_NEAR(tx[k], y[k], 1e-6) << k;
}

// Of the lengths tried, 32, 64 and 128 pass the check of n and 16, 100 and 2048 do not; 128 fails
// only later, because X is too short. 31.6 succeeds as 32.
TEST(FftStatement, Errors) {
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"{FFT}F32,X,Y", 56},     //
      {"{FFT}", 56},            //
      {"{FFT}F,32,X", 56},      //
      {"{FFT}F,32X,Y", 56},     //
      {"{FFT}R,32,X,Y", 56},    // R wants four arrays
      {"{FFT}R,32,X,Y,U", 56},  //
      {"{FFT}F,100,X,Y", 72},   //
      {"{FFT}F,16,X,Y", 72},    //
      {"{FFT}F,2048,X,Y", 72},  //
      {"{FFT}F,1/0,X,Y", 5},    // the expression's own error
      {"{FFT}F,32,Q,Y", 19},    //
      {"{FFT}F,32,S,Y", 61},    // 31 elements
      {"{FFT}F,32,T,Y", 61},    // two dimensions
      {"{FFT}F,32,k,Y", 61},    // INTEGER array
      {"{FFT}F,32,r,Y", 61},    // REAL scalar
      {"{FFT}F,32,X,Y,U", 33},  // the statement ends after Y
      {"{FFT}F,31.6,X,Y", 0},   // n is rounded
      {"{FFT}F,64,X,Y", 0},     //
      {"{FFT}F,128,X,Y", 61},   // X has only 64
  };
  for (const auto& c : cases) {
    Transforms s;
    // k has 64 elements, enough for n = 32, so error 61 comes from its type.
    s.declare("{INTEGER}k[64]|{=}r=1");
    EXPECT_EQ(s.execute(c.text), c.code) << c.text;
  }
}

// The faulty operand stands last in both statements. X still holding the impulse proves that no
// transform began before the whole list was checked, since a transform would have spread ones over
// it.
TEST(FftStatement, OperandsAreCheckedBeforeAnyArithmetic) {
  Transforms s;
  s.fill("X", impulse(64));
  EXPECT_EQ(s.execute("{FFT}R,32,X,Y,U,S"), 61);
  EXPECT_EQ(s.read("X"), impulse(64));
  EXPECT_EQ(s.execute("{FFT}F,32,X,Q"), 19);
  EXPECT_EQ(s.read("X"), impulse(64));
}

// The letter is judged only after the work is done: error 300 arrives with the first 32 elements
// already turned into the flat spectrum, and the other 32 untouched.
TEST(FftStatement, AnotherModeLetterTransformsForwardThenFails) {
  Transforms s;
  s.fill("X", impulse(64));
  EXPECT_EQ(s.execute("{FFT}Q,32,X,Y"), 300);
  Values want(64, 0.0f);
  std::fill(want.begin(), want.begin() + 32, 1.0f);  // only n elements are used
  EXPECT_EQ(s.read("X"), want);
  EXPECT_EQ(s.execute("{FFT}f,32,X,Y"), 300);  // lower case is another letter
}

}  // namespace
}  // namespace veskal
