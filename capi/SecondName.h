// ZARN_SECOND_NAME(target): placed on the declaration of an extern "C"
// function of the same translation unit, makes that declaration a second
// exported name of target: one function, two names, no second body. The one
// place where the C interface depends on the compiler.
#pragma once

#if defined(__clang__)
// clang takes nothrow for an exception specification that the declaration
// in the header does not have, and asks for none on an alias.
#define ZARN_SECOND_NAME(target) __attribute__((alias(#target)))
#elif defined(__GNUC__)
// gcc finds the target throws nothing and wants its second name to say so.
#define ZARN_SECOND_NAME(target) __attribute__((alias(#target), nothrow))
#else
#error "ZARN_SECOND_NAME needs a compiler with function aliases"
#endif
