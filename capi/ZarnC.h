/* The C function interface of Zarn, for C and C++ programs that do not use
 * the class interface. The functions drive one bus per process, made by
 * ZarnInit in synchronous mode: every callback of a C program runs on the
 * thread that called ZarnInit, while that thread dispatches window messages
 * (GetMessageA/DispatchMessageA of the platform's window facility).
 *
 * Calling order: ZarnInit; ZarnClasses and ZarnBindMsg as needed;
 * ZarnStart; a loop dispatching window messages on the thread of ZarnInit,
 * during which the message callbacks run; ZarnSendMsg at any time after
 * ZarnStart; ZarnStop to leave the bus. The bus lives until the process
 * ends; there is no function that destroys it.
 *
 * Without a bus (before ZarnInit, or when it failed) every function does
 * nothing and returns an empty result: null, -1 for a binding number, 0 for
 * a count, "" for a text. A null peer is treated the same way.
 *
 * Formatting functions expand their printf format into a buffer of 2048
 * bytes local to the call; an expanded text longer than 2047 characters is
 * refused with a trace line (nothing is sent or bound), never cut.
 */
#ifndef ZARN_C_H
#define ZARN_C_H

#include "platform/export.h"

#ifdef __cplusplus
class Zarn;
class ZarnApplication;
extern "C" {
#else
typedef struct Zarn Zarn;
typedef struct ZarnApplication ZarnApplication;
#endif

/* ZarnMessageFunction: called for a message matching a binding, with the
 * peer it came from, the user data given to ZarnBindMsg and the captured
 * substrings (argc may be 0). The strings are valid during the call only. */
typedef void (*ZarnMessageFunction)(ZarnApplication* peer, void* user, int argc, const char** argv);

/* ZarnApplicationFunction: a peer event; event 0 = connected, 1 =
 * disconnected. No function of this interface installs one, so it is never
 * called; the type is part of the interface. */
typedef void (*ZarnApplicationFunction)(ZarnApplication* peer, void* user, int event);

/* ZarnInit: creates the process's bus with the application name and the
 * ready message (both copied; null is taken as ""), in synchronous mode,
 * on the calling thread, which must dispatch window messages. Returns the
 * bus, or null when it could not be allocated (a later ZarnInit then tries
 * again). A second ZarnInit once a bus exists keeps that bus, ignores its
 * arguments (a trace line says so) and returns the same bus. */
ZARN_EXPORT Zarn* ZarnInit(const char* name, const char* ready);

/* ZarnStart: joins the bus on domain ("addresses:port"; null or "" takes
 * ZARNBUS, else the default domain). Thread of ZarnInit. */
ZARN_EXPORT void ZarnStart(const char* domain);

/* ZarnStop: leaves the bus: discovery stops and every peer is closed; the
 * bindings stay, so ZarnStart joins again. Thread of ZarnInit. */
ZARN_EXPORT void ZarnStop(void);

/* ZarnClasses: the message-class filter applied to anchored patterns that
 * peers send. The bus copies the names. */
ZARN_EXPORT void ZarnClasses(int count, const char** list);

/* ZarnBindMsg: binds the pattern expanded from format with callback and
 * user data, sends it to every peer and returns its binding number; -1 when
 * there is no bus or the pattern is refused. */
ZARN_EXPORT int ZarnBindMsg(ZarnMessageFunction callback, void* user, const char* format, ...)
    ZARN_PRINTF(3, 4);

/* ZarnUnbindMsg: removes binding id; the number is never given again. */
ZARN_EXPORT void ZarnUnbindMsg(int id);

/* ZarnSendMsg: publishes the text expanded from format exactly as expanded
 * (a percent sign in it is sent as is). Returns the number of Msg lines
 * queued over all peers; 0 when nothing was sent. Any thread. */
ZARN_EXPORT int ZarnSendMsg(const char* format, ...) ZARN_PRINTF(1, 2);

/* ZarnSendError: sends an Error line with the caller's id and the text
 * expanded from format to peer. */
ZARN_EXPORT void ZarnSendError(ZarnApplication* peer, int id, const char* format, ...)
    ZARN_PRINTF(3, 4);

/* ZarnSendDieMsg: asks peer's process to end (Die, id 0, no argument). */
ZARN_EXPORT void ZarnSendDieMsg(ZarnApplication* peer);

/* ZarnGetApplicationName: the name peer announced ("Unknown" before); the
 * text belongs to the peer. "" for a null peer. */
ZARN_EXPORT const char* ZarnGetApplicationName(ZarnApplication* peer);

/* ZarnGetApplicationHost: peer's remote IPv4 address as dotted text. The
 * text is the calling thread's own and stays valid until that thread calls
 * this function again. "" for a null peer. */
ZARN_EXPORT const char* ZarnGetApplicationHost(ZarnApplication* peer);

/* ZarnGetApplicationList: always "Not yiet implemented". */
ZARN_EXPORT const char* ZarnGetApplicationList(void);

/* ZarnGetApplication, ZarnGetApplicationMessages: one function under two
 * names; the argument is not used and the result is always null. */
ZARN_EXPORT void* ZarnGetApplication(const char* name);
ZARN_EXPORT void* ZarnGetApplicationMessages(const char* name);

/* ZarnBindDirectMsg, ZarnSendDirectMsg: one function under two names that
 * does nothing; the arguments are not used. */
ZARN_EXPORT void ZarnBindDirectMsg(void* unused, ...);
ZARN_EXPORT void ZarnSendDirectMsg(void* unused, ...);

/* ZarnGetVersion: the library's version ("MAJOR.MINOR.PATCH"), a static
 * text. Needs no bus; any thread. */
ZARN_EXPORT const char* ZarnGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_C_H */
