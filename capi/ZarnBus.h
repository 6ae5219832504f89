/* The extended C interface of Zarn: what the class interface can do, for C
 * programs, beside the functions of capi/ZarnC.h (which it includes, and
 * which keep their one process-wide bus).
 *
 * Bus handles. ZarnBusCreate makes a bus of its own, so a program may run
 * several, each delivering its callbacks in one of two ways:
 *
 *   - ZARN_DELIVERY_THREADS: on the library's threads, as events arrive;
 *     callbacks about different peers may run at the same time, those about
 *     one peer run in the order its events came (connected first,
 *     disconnected last);
 *   - ZARN_DELIVERY_SYNCHRONOUS: queued and run, one at a time and in order,
 *     on the thread that created the bus, while it dispatches its message
 *     loop (ZarnGetMessageA/ZarnDispatchMessageA, or an outside loop
 *     waiting on ZarnGetMessageQueueDescriptor and calling
 *     ZarnDispatchPendingMessages). At most one synchronous bus lives in a
 *     process at a time, and the bus of ZarnInit is one.
 *
 * In both, the die callback runs on the library's thread that received the
 * request, since its answer is needed there and then: on a synchronous bus
 * it may run ahead of that peer's events still queued (its connection, its
 * messages), never after its disconnection.
 *
 * Callbacks. A callback's texts belong to the library and are valid only
 * during the call; the peer pointer it receives is valid during the call
 * (for ZarnGetApplicationName, ZarnGetApplicationHost, ZarnSendError and
 * the ZarnBusSend... functions). A callback may call every function of this
 * header on its own bus except ZarnBusDestroy. No lock of the library is
 * held while a callback runs.
 *
 * Threads. Unless a function says otherwise it may be called from any
 * thread, several at once. A null bus makes every function do nothing and
 * return its empty result (null, -1 for a binding number, 0 for a count).
 *
 * Formatting functions expand their printf format into a buffer of 2048
 * bytes local to the call; an expanded text longer than 2047 characters is
 * refused with a trace line (nothing is sent or bound), never cut.
 *
 * The message loop here is under its prefixed names only, so this header
 * clashes with no other (X11's, for one). C99 and C++. */
#ifndef ZARN_C_BUS_H
#define ZARN_C_BUS_H

#include "capi/ZarnC.h"
#include "platform/export.h"
#include "platform/message_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ZarnBus: a bus made by ZarnBusCreate, owned by the program until
 * ZarnBusDestroy. */
typedef struct ZarnBus ZarnBus;

/* Delivery of callbacks: see above. */
#define ZARN_DELIVERY_THREADS 0
#define ZARN_DELIVERY_SYNCHRONOUS 1

/* ZarnDirectMessageFunction: a direct message from peer, with its id and
 * text. */
typedef void (*ZarnDirectMessageFunction)(ZarnApplication* peer, void* user, int id,
                                          const char* text);

/* ZarnDieFunction: peer asks this process to end (id and text as sent, the
 * text often empty). Return non-zero to let it end (exit status -1, as
 * without a callback), 0 to refuse: the program goes on and the peer stays
 * connected. */
typedef int (*ZarnDieFunction)(ZarnApplication* peer, void* user, int id, const char* text);

/* ZarnPeerInfo, ZarnPeerList: a snapshot of the connected peers, taken at
 * one moment and owned by the caller. name and host (dotted IPv4 text)
 * point into the same block as the list; port is the bus port the peer
 * announced. */
typedef struct ZarnPeerInfo {
  const char* name;
  const char* host;
  unsigned port;
} ZarnPeerInfo;

typedef struct ZarnPeerList {
  int count;
  ZarnPeerInfo* peers; /* count entries */
} ZarnPeerList;

/* ZarnBusCreate: a new bus named name, sending ready (both copied; null is
 * taken as "") to each peer once its patterns are in, listening at once on
 * a TCP port the system chooses. delivery is ZARN_DELIVERY_THREADS or
 * ZARN_DELIVERY_SYNCHRONOUS; a synchronous bus belongs to the calling
 * thread, which must run its message loop. Returns null, with a trace line,
 * when delivery is neither, when a synchronous bus exists already, when the
 * listening port could not be opened or memory runs out. */
ZARN_EXPORT ZarnBus* ZarnBusCreate(const char* name, const char* ready, int delivery);

/* ZarnBusDestroy: stops the bus and releases it, with everything it made;
 * callbacks still queued for a synchronous bus are dropped. Not from one of
 * its own callbacks; a synchronous bus on the thread that created it. Once
 * it returns no callback of the bus runs any more. */
ZARN_EXPORT void ZarnBusDestroy(ZarnBus* bus);

/* ZarnBusGetPort: the TCP port the bus listens on. */
ZARN_EXPORT unsigned ZarnBusGetPort(ZarnBus* bus);

/* ZarnBusStart: joins domain ("addresses:port"; null or "" takes ZARNBUS,
 * else the default domain) by starting discovery; again on a started bus,
 * discovery restarts. ZarnBusStop: leaves it: discovery stops and every
 * peer is closed (within about 4 s); bindings, classes and callbacks stay,
 * so ZarnBusStart joins again. Both: one thread at a time (the creating
 * thread for a synchronous bus). */
ZARN_EXPORT void ZarnBusStart(ZarnBus* bus, const char* domain);
ZARN_EXPORT void ZarnBusStop(ZarnBus* bus);

/* ZarnBusClasses: the message-class filter applied to anchored patterns
 * that peers send (names copied; 0 accepts all, a negative count refuses
 * every anchored pattern). */
ZARN_EXPORT void ZarnBusClasses(ZarnBus* bus, int count, const char** list);

/* ZarnBusSetApplicationCallback: callback(peer, user, 0) when a peer has
 * connected (its patterns are in), callback(peer, user, 1) when it has
 * left. Null removes it. Applies to events delivered after it returns. */
ZARN_EXPORT void ZarnBusSetApplicationCallback(ZarnBus* bus, ZarnApplicationFunction callback,
                                               void* user);

/* ZarnBusSetDirectMsgCallback: callback for direct messages from peers;
 * null removes it (they are then ignored). */
ZARN_EXPORT void ZarnBusSetDirectMsgCallback(ZarnBus* bus, ZarnDirectMessageFunction callback,
                                             void* user);

/* ZarnBusSetDieCallback: callback that decides on a die request; null
 * removes it, and a die request then ends the process (exit status -1). */
ZARN_EXPORT void ZarnBusSetDieCallback(ZarnBus* bus, ZarnDieFunction callback, void* user);

/* ZarnBusBindMsg: binds the pattern expanded from format with callback and
 * user data, sends it to every peer and returns its binding number; -1
 * when the pattern is refused (too long, or holding a line feed). */
ZARN_EXPORT int ZarnBusBindMsg(ZarnBus* bus, ZarnMessageFunction callback, void* user,
                               const char* format, ...) ZARN_PRINTF(4, 5);

/* ZarnBusUnbindMsg: removes binding id and tells the peers; the number is
 * never given again; an id the bus never gave is ignored. */
ZARN_EXPORT void ZarnBusUnbindMsg(ZarnBus* bus, int id);

/* ZarnBusSendMsg: publishes the text expanded from format exactly as
 * expanded. Returns the number of Msg lines queued over all peers (0 when
 * none matched or the text was refused); they go out on the library's
 * threads. */
ZARN_EXPORT int ZarnBusSendMsg(ZarnBus* bus, const char* format, ...) ZARN_PRINTF(2, 3);

/* ZarnBusSendDirectMsg: sends a direct message with id and text to peer
 * only; nothing when peer is not a connected peer of this bus (any
 * pointer is safe). The text must hold no line feed (refused with a trace
 * line). */
ZARN_EXPORT void ZarnBusSendDirectMsg(ZarnBus* bus, ZarnApplication* peer, int id,
                                      const char* text);

/* ZarnBusSendDieMsg: asks peer's process to end; same condition. */
ZARN_EXPORT void ZarnBusSendDieMsg(ZarnBus* bus, ZarnApplication* peer);

/* ZarnBusGetPeers: a snapshot of the peers connected now (patterns in), in
 * the order they joined; the caller frees it with ZarnFreePeers. Null when
 * memory runs out or bus is null; a list of count 0 when none is
 * connected. */
ZARN_EXPORT ZarnPeerList* ZarnBusGetPeers(ZarnBus* bus);

/* ZarnFreePeers: releases a list from ZarnBusGetPeers; null is ignored. */
ZARN_EXPORT void ZarnFreePeers(ZarnPeerList* list);

/* ZarnGetVersion (capi/ZarnC.h): the library's version, any thread. */

#ifdef __cplusplus
}
#endif

#endif /* ZARN_C_BUS_H */
