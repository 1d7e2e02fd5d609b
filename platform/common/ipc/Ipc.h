#ifndef ORV_COMMON_IPC_IPC_H
#define ORV_COMMON_IPC_IPC_H

// The IPC calls of the framework. Objects come from getNamedObject, createCountingSemaphore
// and createTimer and are freed with unlinkObject; a null object makes every call fail.
//
//     ipc::Object* pPeer = ipc::getNamedObject("orv.persmaster.tx");   // null: nobody serves it
//     ipc::Transfer request(requestBytes, requestSize);
//     ipc::Transfer reply(replyBytes, sizeof replyBytes);
//     if (pPeer->call(request, reply, 3000)) { ... reply.m_ByteCount bytes ... }
//
//     ipc::CountingSemaphore* pWake = ipc::createCountingSemaphore(0);
//     ipc::Transfer wake(nullptr, 0, WAKE_COOKIE);
//     ipc::armSemaphore(pWake, wake);
//     ipc::sendAsync(pPeer, request, reply);
//     ipc::Transfer* pDone = ipc::wait(Clock::WAIT_FOREVER);   // &wake or &reply

#include "platform/common/ipc/CountingSemaphore.h"
#include "platform/common/ipc/Object.h"
#include "platform/common/ipc/Timer.h"
#include "platform/common/ipc/Transfer.h"
#include "platform/common/time/Clock.h"

#include <cstdint>

namespace orv::common::ipc
{

class RpcBuffer;

/// The channel of the peer that serves the name, or null when nobody serves it.
Object* getNamedObject(const char* name);
/// Frees an object (null does nothing).
void unlinkObject(Object* pObject);

/// Object::call. ms: Clock::WAIT_FOREVER (all ones) waits without limit.
bool call(Object* pObject, Transfer& request, Transfer& reply, uint32_t ms = time::Clock::WAIT_FOREVER);
/**
 * Sends the written bytes of request (getSize) and appends the reply to reply at its
 * position, which is then restored, so the reply reads from there; a reply buffer over
 * caller storage that is too small overflows (isOverflowed). True when a reply arrived.
 */
bool call(Object* pObject, RpcBuffer& request, RpcBuffer& reply, uint32_t ms = time::Clock::WAIT_FOREVER);
/// Object::send: a message without reply.
bool send(Object* pObject, Transfer& message);
bool send(Object* pObject, RpcBuffer& message);
/// Object::sendAsync: the reply transfer completes on this thread.
bool sendAsync(Object* pObject, Transfer& request, Transfer& reply);
/// Drops whatever the transfer waits for (a reply, a release, a timer): STATUS_CANCELLED.
/// The request or the reply transfer of an exchange cancels it. On the thread that
/// started it. False when it was not pending.
bool cancel(Transfer& transfer);

CountingSemaphore* createCountingSemaphore(uint32_t initialCount);
/// False for an object that is not a counting semaphore.
bool releaseSemaphore(Object* pSemaphore);
/// Takes one release within ms (0: only looks; all ones: no limit).
bool takeSemaphore(Object* pSemaphore, uint32_t ms);
/// CountingSemaphore::arm without handler: ipc::wait returns the transfer.
bool armSemaphore(Object* pSemaphore, Transfer& transfer);

Timer* createTimer();
/// Timer::set; false for an object that is not a timer.
bool setTimer(Object* pTimer, Transfer& transfer, uint32_t ms, bool cyclic);
bool stopTimer(Object* pTimer);

/**
 * Waits at most ms for the next transfer of this thread to complete and returns it; null
 * when the time ran out. Other completions of the thread (timers, semaphore events,
 * exchanges with a handler) run meanwhile.
 */
Transfer* wait(uint32_t ms = time::Clock::WAIT_FOREVER);

/// The framework's connect server for remote clients: this system publishes no name, so
/// it only logs the request and binds nothing. Always true.
bool createConnectServer(const char* url, int port);

} // namespace orv::common::ipc

#endif
