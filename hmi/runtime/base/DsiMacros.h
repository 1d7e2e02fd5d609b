/*
 * Builds parameter lists from type lists in the preprocessor. Each public macro counts its
 * arguments, pastes the count onto a name prefix and calls the numbered macro found that way. The
 * numbered macros build on each other, each adding one position to the list before it. Lists may
 * hold up to twelve types, and a type must contain no bare comma, since that would count as two
 * arguments. The empty list relies on __VA_OPT__, which needs C++20.
 */
#ifndef ORV_VELMORA_HMI_DSI_BASE_DSIMACROS_H
#define ORV_VELMORA_HMI_DSI_BASE_DSIMACROS_H

#include "hmi/runtime/base/DsiTypes.h"

/**
 * Turn the type lists of the interface tables into parameter lists. A table row names its
 * value types, e.g. X(1005, setMedium, int); the operations built from it take
 *     DSI_PARAMS(int)     ->  Param<int> p1        (named, for definitions that use them)
 *     DSI_SIGNATURE(int)  ->  Param<int>           (unnamed, for declarations and dummies)
 *     DSI_ARGS(int)       ->  p1                   (the names again, to pass them on)
 * An empty list gives nothing.
 */
#define DSI_CAT_(a, b) a##b
/* The extra step lets the arguments expand before they are pasted. Using DSI_CAT_ directly would
   join the prefix with the word DSI_COUNT instead of with the number. */
#define DSI_CAT(a, b) DSI_CAT_(a, b)

/* Yields its thirteenth argument, whatever the first twelve are. */
#define DSI_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, N, ...) N
/* The types push the numbers to the right, so their count lands on N. For (int, bool) the two
   types and the numbers 12 to 3 fill the first twelve places and N is 2. An empty list would give
   1, because it still counts as one empty argument. */
#define DSI_COUNT(...) DSI_COUNT_(__VA_ARGS__, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
/* The full qualification lets the tables be expanded in any namespace. */
#define DSI_PARAM(t, n) ::orv::velmora::hmi::dsi::base::Param<t> p##n
#define DSI_TYPE(t) ::orv::velmora::hmi::dsi::base::Param<t>
/* Start of the chain: for (int, bool), DSI_PARAMS_2 gives Param<int> p1, Param<bool> p2. */
#define DSI_PARAMS_1(t1) DSI_PARAM(t1, 1)
#define DSI_TYPES_1(t1) DSI_TYPE(t1)
/* Takes no types, since the names depend on the position alone. */
#define DSI_ARGS_1() p1
#define DSI_PARAMS_2(t1, t2) DSI_PARAMS_1(t1), DSI_PARAM(t2, 2)
#define DSI_TYPES_2(t1, t2) DSI_TYPES_1(t1), DSI_TYPE(t2)
#define DSI_ARGS_2() DSI_ARGS_1(), p2
#define DSI_PARAMS_3(t1, t2, t3) DSI_PARAMS_2(t1, t2), DSI_PARAM(t3, 3)
#define DSI_TYPES_3(t1, t2, t3) DSI_TYPES_2(t1, t2), DSI_TYPE(t3)
#define DSI_ARGS_3() DSI_ARGS_2(), p3
#define DSI_PARAMS_4(t1, t2, t3, t4) DSI_PARAMS_3(t1, t2, t3), DSI_PARAM(t4, 4)
#define DSI_TYPES_4(t1, t2, t3, t4) DSI_TYPES_3(t1, t2, t3), DSI_TYPE(t4)
#define DSI_ARGS_4() DSI_ARGS_3(), p4
#define DSI_PARAMS_5(t1, t2, t3, t4, t5) DSI_PARAMS_4(t1, t2, t3, t4), DSI_PARAM(t5, 5)
#define DSI_TYPES_5(t1, t2, t3, t4, t5) DSI_TYPES_4(t1, t2, t3, t4), DSI_TYPE(t5)
#define DSI_ARGS_5() DSI_ARGS_4(), p5
#define DSI_PARAMS_6(t1, t2, t3, t4, t5, t6) DSI_PARAMS_5(t1, t2, t3, t4, t5), DSI_PARAM(t6, 6)
#define DSI_TYPES_6(t1, t2, t3, t4, t5, t6) DSI_TYPES_5(t1, t2, t3, t4, t5), DSI_TYPE(t6)
#define DSI_ARGS_6() DSI_ARGS_5(), p6
#define DSI_PARAMS_7(t1, t2, t3, t4, t5, t6, t7) DSI_PARAMS_6(t1, t2, t3, t4, t5, t6), DSI_PARAM(t7, 7)
#define DSI_TYPES_7(t1, t2, t3, t4, t5, t6, t7) DSI_TYPES_6(t1, t2, t3, t4, t5, t6), DSI_TYPE(t7)
#define DSI_ARGS_7() DSI_ARGS_6(), p7
#define DSI_PARAMS_8(t1, t2, t3, t4, t5, t6, t7, t8)                                                         \
    DSI_PARAMS_7(t1, t2, t3, t4, t5, t6, t7), DSI_PARAM(t8, 8)
#define DSI_TYPES_8(t1, t2, t3, t4, t5, t6, t7, t8) DSI_TYPES_7(t1, t2, t3, t4, t5, t6, t7), DSI_TYPE(t8)
#define DSI_ARGS_8() DSI_ARGS_7(), p8
#define DSI_PARAMS_9(t1, t2, t3, t4, t5, t6, t7, t8, t9)                                                     \
    DSI_PARAMS_8(t1, t2, t3, t4, t5, t6, t7, t8), DSI_PARAM(t9, 9)
#define DSI_TYPES_9(t1, t2, t3, t4, t5, t6, t7, t8, t9)                                                      \
    DSI_TYPES_8(t1, t2, t3, t4, t5, t6, t7, t8), DSI_TYPE(t9)
#define DSI_ARGS_9() DSI_ARGS_8(), p9
#define DSI_PARAMS_10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10)                                               \
    DSI_PARAMS_9(t1, t2, t3, t4, t5, t6, t7, t8, t9), DSI_PARAM(t10, 10)
#define DSI_TYPES_10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10)                                                \
    DSI_TYPES_9(t1, t2, t3, t4, t5, t6, t7, t8, t9), DSI_TYPE(t10)
#define DSI_ARGS_10() DSI_ARGS_9(), p10
#define DSI_PARAMS_11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11)                                          \
    DSI_PARAMS_10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10), DSI_PARAM(t11, 11)
#define DSI_TYPES_11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11)                                           \
    DSI_TYPES_10(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10), DSI_TYPE(t11)
#define DSI_ARGS_11() DSI_ARGS_10(), p11
#define DSI_PARAMS_12(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12)                                     \
    DSI_PARAMS_11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11), DSI_PARAM(t12, 12)
#define DSI_TYPES_12(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12)                                      \
    DSI_TYPES_11(t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11), DSI_TYPE(t12)
#define DSI_ARGS_12() DSI_ARGS_11(), p12

/* __VA_OPT__ drops the whole expansion for an empty list, which DSI_COUNT cannot tell from one
   argument. */
#define DSI_PARAMS(...) __VA_OPT__(DSI_CAT(DSI_PARAMS_, DSI_COUNT(__VA_ARGS__))(__VA_ARGS__))
#define DSI_SIGNATURE(...) __VA_OPT__(DSI_CAT(DSI_TYPES_, DSI_COUNT(__VA_ARGS__))(__VA_ARGS__))
/* The types are only counted here; the numbered macro is called with empty parentheses. */
#define DSI_ARGS(...) __VA_OPT__(DSI_CAT(DSI_ARGS_, DSI_COUNT(__VA_ARGS__))())

#endif
