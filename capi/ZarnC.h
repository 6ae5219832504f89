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
 * Threads: ZarnInit, ZarnStart and ZarnStop on the thread that runs the
 * message loop (one thread at a time); every other function from any
 * thread, several at once, the callbacks included.
 *
 * Without a bus (before ZarnInit, or when it failed) every function that
 * needs the bus does nothing and returns an empty result: null, -1 for a
 * binding number, 0 for a count. A null peer gives "" for a text and does
 * nothing otherwise. A peer pointer is one handed to a callback, valid
 * during that call.
 *
 * <zarn/ZarnBus.h> adds buses of their own, every callback, direct messages
 * and the list of peers.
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
 * disconnected. No function of this header installs one (the bus of
 * ZarnInit never calls one); ZarnBusSetApplicationCallback does. */
typedef void (*ZarnApplicationFunction)(ZarnApplication* peer, void* user, int event);

/* ZarnInit: creates the process's bus with the application name and the
 * ready message (both copied; null is taken as ""), in synchronous mode,
 * on the calling thread, which must dispatch window messages. Returns the
 * bus, or null when it could not be allocated, or when a synchronous bus of
 * ZarnBusCreate exists (one per process; a trace line says so); a later
 * ZarnInit then tries again. A second ZarnInit once its bus exists keeps
 * that bus, ignores its arguments (a trace line says so) and returns the
 * same bus. */
ZARN_EXPORT Zarn* ZarnInit(const char* name, const char* ready);

/* ZarnStart: joins the bus on domain ("addresses:port"; null or "" takes
 * ZARNBUS, else the default domain); on a started bus discovery restarts.
 * Thread of ZarnInit. */
ZARN_EXPORT void ZarnStart(const char* domain);

/* ZarnStop: leaves the bus: discovery stops and every peer is closed; the
 * bindings stay, so ZarnStart joins again. Thread of ZarnInit. */
ZARN_EXPORT void ZarnStop(void);

/* ZarnClasses: the message-class filter applied to anchored patterns that
 * peers send from then on. The bus copies the names. Any thread. */
ZARN_EXPORT void ZarnClasses(int count, const char** list);

/* ZarnBindMsg: binds the pattern expanded from format with callback and
 * user data, sends it to every peer and returns its binding number; -1 when
 * there is no bus or the pattern is refused. The callback runs on the
 * thread of ZarnInit. Any thread. */
ZARN_EXPORT int ZarnBindMsg(ZarnMessageFunction callback, void* user, const char* format, ...)
    ZARN_PRINTF(3, 4);

/* ZarnUnbindMsg: removes binding id; the number is never given again; an id
 * never given is ignored. Any thread. */
ZARN_EXPORT void ZarnUnbindMsg(int id);

/* ZarnSendMsg: publishes the text expanded from format exactly as expanded
 * (a percent sign in it is sent as is). Returns the number of Msg lines
 * queued over all peers; 0 when nothing was sent. Any thread, several at
 * once: each thread's messages reach each peer in the order it sent them. */
ZARN_EXPORT int ZarnSendMsg(const char* format, ...) ZARN_PRINTF(1, 2);

/* ZarnSendError: sends an Error line with the caller's id and the text
 * expanded from format to peer (one handed to a callback, during it). Works
 * for a peer of any bus. */
ZARN_EXPORT void ZarnSendError(ZarnApplication* peer, int id, const char* format, ...)
    ZARN_PRINTF(3, 4);

/* ZarnSendDieMsg: asks peer's process to end (Die, id 0, no argument);
 * nothing when peer is not a connected peer of the bus of ZarnInit. */
ZARN_EXPORT void ZarnSendDieMsg(ZarnApplication* peer);

/* ZarnGetApplicationName: the name peer announced ("Unknown" before); the
 * text belongs to the peer. "" for a null peer. A peer of any bus. */
ZARN_EXPORT const char* ZarnGetApplicationName(ZarnApplication* peer);

/* ZarnGetApplicationHost: peer's remote IPv4 address as dotted text. The
 * text is the calling thread's own and stays valid until that thread calls
 * this function again. "" for a null peer. A peer of any bus. */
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

/* ---- Who may connect: allowed networks and the server's ports ---- */

/* ZarnSetAllowedNetworks: the networks whose peers the bus admits, e.g.
 * "10.0.0.0/8 192.168.1.0/24" (A.B.C.D/N or A.B.C.D, separated by blanks,
 * tabs or commas), as ZARN_ALLOW gives them; loopback peers are always
 * admitted, and null or "" leaves the domain to decide (a loopback domain
 * admits this host only). Returns 1 when the list is in force, 0 when it
 * was refused (a trace line says why; the list in force stays) or there is
 * no bus. Any thread. */
ZARN_EXPORT int ZarnSetAllowedNetworks(const char* networks);

/* ZarnSetServerPorts: reopens the bus's listening server on the first free
 * port of "PORT" or "FIRST-LAST" (null or "": a port the system chooses),
 * as ZARN_PORT gives them. Returns the port it listens on, or 0: the text
 * was refused (trace line, server unchanged), the bus is started (call it
 * before ZarnStart or after ZarnStop), no port of the range was free (the
 * bus then has no server and ZarnStart does nothing until a later call
 * succeeds), or there is no bus. Thread of ZarnInit. */
ZARN_EXPORT unsigned ZarnSetServerPorts(const char* ports);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_C_H */
