/* A program's own header of the same name as one of the library's. The
 * program includes it after defining OWN_HEADERS; reached from one of the
 * library's headers, it stops the build. */
#ifndef OWN_HEADERS
#error "a header of the library took the program's own capi/ZarnC.h for its neighbour"
#endif
#define OWN_CAPI_ZARNC_H 1
