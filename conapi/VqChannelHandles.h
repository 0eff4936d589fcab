#ifndef VQ_CHANNEL_HANDLES_H
#define VQ_CHANNEL_HANDLES_H

/* The channel handles between their creation and their closing. A call
   pins the handle it uses; closing retires it, so that no new pin is
   taken, and the last pin's release tells its holder to free the handle.
   A handle that is not (or no longer) registered is never dereferenced. */
namespace VqChannelHandles {

/* Registers a handle with one pin held by the caller. */
void Add(const void* handle);
/* One pin more on a registered, not retired handle; false otherwise. */
bool Pin(const void* handle);
/* Gives a pin back; true when it was the last of a retired handle, which
   the caller then frees. */
bool Unpin(const void* handle);
/* Retires a registered handle, the caller keeping the pin it holds; false
   when the handle is not registered or retired already. */
bool Retire(const void* handle);
bool IsValid(const void* handle);

} // namespace VqChannelHandles

#endif
