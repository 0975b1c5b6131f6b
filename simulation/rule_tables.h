// The integration rules 1 to 8 as tables: each rule is one struct below,
// which the stepper (simulation/stepper.h) carries out and from which the
// machine code makes rule 3's whole step (simulation/native_engine.cpp).
//
// A rule is a sequence of parts: loops over the states 1..n (Each), moves of
// t (Advance) and evaluations of the model (Evaluate). A loop sets, for each
// state in turn, the state's slot (S), its precise value (X) or an element
// of a stage array (K<1>..K<3>), one after the other, from formulas whose
// every operation is written out with its precision: the operands of a Sum,
// Difference or Product are of one type, a float widens to double only by
// Wide and a double rounds to float only by Narrow, so that the table fixes
// which sums are single and which double precision, and the first operand
// of each operation (an operation on two NaNs gives the first). A fixed-step
// rule checks that the part Check of its step advances t, then makes its
// Stages and its Update; a variable-step rule (which checks its whole step)
// makes its Stages, measures ErrorDifference times ErrorScale, and makes its
// Update once the step is accepted. kMarksStep: the step sets the step-start
// flag to -1 and the half step (a variable step always does).
#pragma once

#include <type_traits>

namespace veskal::rule {

// --- operands: of state k ---
struct D {};  // the derivative slot, as the last evaluation left it (float)
struct X {};  // the precise state (double)
struct S {};  // the state slot, which the next evaluation reads (float); a target only
template <int I>
struct K {};  // stage array I (float)
// --- operands: of the step ---
struct H {};      // the step's DT (float)
struct Half {};   // H * 0.5f (float)
struct Sixth {};  // double(H) / 6 (double)
// A whole constant N of type T (float or double). A type and an integer,
// not the value itself: clang takes no floating-point template arguments.
template <typename T, int N>
struct C {};

// --- operations ---
template <typename A, typename B>
struct Sum {};
template <typename A, typename B>
struct Difference {};
template <typename A, typename B>
struct Product {};
template <typename A>
struct Wide {};  // float to double
template <typename A>
struct Narrow {};  // double to float

// --- parts of a step ---
template <typename Target, typename Value>
struct Set {};
template <typename... Sets>
struct Each {};  // for k = 1..n: the Sets in order
template <typename Step>
struct Advance {};  // t += double(Step)
struct Evaluate {};
template <typename... Part>
struct Parts {};

// The type a formula gives: float or double.
template <typename E>
struct Type;
template <>
struct Type<D> {
  using type = float;
};
template <>
struct Type<X> {
  using type = double;
};
template <int I>
struct Type<K<I>> {
  using type = float;
};
template <>
struct Type<H> {
  using type = float;
};
template <>
struct Type<Half> {
  using type = float;
};
template <>
struct Type<Sixth> {
  using type = double;
};
template <typename T, int N>
struct Type<C<T, N>> {
  using type = T;
};
template <typename A, typename B>
struct Same {
  using type = typename Type<A>::type;
  static_assert(std::is_same_v<type, typename Type<B>::type>,
                "an operation of a rule mixes float and double without Wide or Narrow");
};
template <typename A, typename B>
struct Type<Sum<A, B>> : Same<A, B> {};
template <typename A, typename B>
struct Type<Difference<A, B>> : Same<A, B> {};
template <typename A, typename B>
struct Type<Product<A, B>> : Same<A, B> {};
template <typename A>
struct Type<Wide<A>> {
  static_assert(std::is_same_v<typename Type<A>::type, float>);
  using type = double;
};
template <typename A>
struct Type<Narrow<A>> {
  static_assert(std::is_same_v<typename Type<A>::type, double>);
  using type = float;
};
template <typename E>
using type_of = typename Type<E>::type;

// X + double(G * step), the state at a stage: the derivative (or stage sum)
// G times the part of the step in single precision, added in double.
template <typename G, typename Step>
using StageState = Narrow<Sum<X, Wide<Product<G, Step>>>>;
// The new state published.
using Publish = Set<S, Narrow<X>>;

// Rules 1 and 5: Heun, the Euler predictor X + h D and the trapezoidal
// corrector X + (h/2)(D(start) + D(predictor)), the products in double.
struct Heun {
  static constexpr bool kVariable = false;
  static constexpr bool kMarksStep = true;  // step-start flag and half step
  static constexpr int kStageArrays = 0;
  using Check = H;  // the part of the step whose advance of t is checked
  using HalfD = Product<Wide<Half>, Wide<D>>;
  using Stages =
      Parts<Each<Set<X, Sum<X, HalfD>>, Set<S, Narrow<Sum<X, HalfD>>>>, Advance<H>, Evaluate>;
  using Update = Parts<Each<Set<X, Sum<X, HalfD>>, Publish>>;
};

// Rule 2: Euler. Every evaluation starts a step, so the step-start flag
// stays as it is.
struct Euler {
  static constexpr bool kVariable = false;
  static constexpr bool kMarksStep = false;
  static constexpr int kStageArrays = 0;
  using Check = H;
  using Stages = Parts<>;
  using Update = Parts<Each<Set<X, Sum<X, Product<Wide<H>, Wide<D>>>>, Publish>, Advance<H>>;
};

// Rule 3: the classical fourth-order Runge-Kutta rule,
// X + (K1 + 2 K2 + 2 K3 + K4) h/6 summed as (2 (K2 + K3) + K1 + K4) h/6.
// Its machine step: up to kMostMachineStepStates states the machine code
// makes the whole step itself from this table, and the portable engine's
// loops then give each result the NaN that code gives (defined_nan).
struct Rk4 {
  static constexpr bool kVariable = false;
  static constexpr bool kMarksStep = true;
  static constexpr bool kMachineStep = true;
  static constexpr int kStageArrays = 2;
  using Check = Half;
  using Stages =
      Parts<Each<Set<K<1>, D>, Set<S, StageState<D, Half>>>, Advance<Half>, Evaluate,
            Each<Set<K<2>, D>, Set<S, StageState<D, Half>>>, Evaluate,
            Each<Set<K<2>, Product<Sum<K<2>, D>, C<float, 2>>>, Set<S, StageState<D, H>>>,
            Advance<Half>, Evaluate>;
  using Update =
      Parts<Each<Set<X, Sum<X, Product<Wide<Sum<Sum<K<2>, K<1>>, D>>, Sixth>>>, Publish>>;
};

// Rule 4: RK4 with the error of the midpoint rule's step against it,
// (4 K2 - (K1 + 2 K3 + K4)) h/6; the update sums (K2 + (K1 + 2 K3 + K4) + K2).
struct VariableRk4 {
  static constexpr bool kVariable = true;
  static constexpr int kStageArrays = 2;
  using Stages =
      Parts<Each<Set<K<1>, D>, Set<S, StageState<K<1>, Half>>>, Advance<Half>, Evaluate,
            Each<Set<K<2>, D>, Set<S, StageState<K<2>, Half>>>, Evaluate,
            Each<Set<S, StageState<D, H>>, Set<K<1>, Sum<K<1>, Product<C<float, 2>, D>>>>,
            Advance<Half>, Evaluate, Each<Set<K<1>, Sum<K<1>, D>>>>;
  using ErrorDifference = Difference<Product<C<float, 4>, K<2>>, K<1>>;
  using ErrorScale = Narrow<Sixth>;
  using Update =
      Parts<Each<Set<X, Sum<X, Product<Wide<Sum<Sum<K<2>, K<1>>, K<2>>>, Sixth>>>, Publish>>;
};

// Rule 7: Heun with the error of the Euler step against it, (K1 - K2) h/2.
struct VariableHeun {
  static constexpr bool kVariable = true;
  static constexpr int kStageArrays = 2;
  using Stages = Parts<Each<Set<K<1>, D>, Set<S, StageState<K<1>, H>>>, Advance<H>, Evaluate,
                       Each<Set<K<2>, D>>>;
  using ErrorDifference = Difference<K<1>, K<2>>;
  using ErrorScale = Half;
  using Update = Parts<Each<Set<X, Sum<X, Product<Wide<Sum<K<2>, K<1>>>, Wide<Half>>>>, Publish>>;
};

// Rule 8: Kutta's third-order rule, X + (K1 + 4 K2 + K3) h/6, with the error
// of the midpoint step against it, (K1 - 2 K2 + K3) h/3; K<2> holds 2 K2.
struct VariableKutta {
  static constexpr bool kVariable = true;
  static constexpr int kStageArrays = 2;
  using Stages =
      Parts<Each<Set<K<1>, D>, Set<S, StageState<K<1>, Half>>>, Advance<Half>, Evaluate,
            Each<Set<K<2>, Product<C<float, 2>, D>>, Set<S, StageState<Difference<K<2>, K<1>>, H>>>,
            Advance<Half>, Evaluate, Each<Set<K<1>, Sum<K<1>, D>>>>;
  using ErrorDifference = Difference<K<1>, K<2>>;
  using ErrorScale = Narrow<Product<C<double, 2>, Sixth>>;
  using Update = Parts<
      Each<Set<X, Sum<X, Product<Wide<Sum<Product<C<float, 2>, K<2>>, K<1>>>, Sixth>>>, Publish>>;
};

}  // namespace veskal::rule
