/* The ALSA sequencer's kernel interface (/dev/snd/seq) played inside a umockdev testbed.
 *
 * Programs run under umockdev's preload library (alsa-lib, JUCE's ALSA MIDI code, aconnect) open
 * /dev/snd/seq, and their ioctl(), write() and close() calls arrive here. Each open file is one user
 * client (128, 129, ...), removed with its ports and subscriptions when the file is closed. Beside
 * them live kernel clients: 0 "System" (ports "Timer", "Announce"), 14 "Midi Through" (port
 * "Midi Through Port-0"), and the devices added with rivu_seq_add_client(), numbered like
 * snd-usb-audio's cards (20, 24, ...). Events written to a device's port, directly or through a
 * subscription, are turned back into MIDI bytes, recorded and handed to a callback.
 *
 * Answered: PVERSION, CLIENT_ID, RUNNING_MODE, SYSTEM_INFO, GET/SET_CLIENT_INFO, QUERY_NEXT_CLIENT,
 * CREATE/DELETE_PORT, GET/SET_PORT_INFO, QUERY_NEXT_PORT, SUBSCRIBE/UNSUBSCRIBE_PORT, GET_SUBSCRIPTION,
 * QUERY_SUBS, GET/SET_CLIENT_POOL, REMOVE_EVENTS; write() of fixed and variable-length events.
 * Not emulated: queues and timers (every event is delivered at once), reading events (read() gives
 * EAGAIN, so nothing is delivered to user clients), announcements on System:Announce.
 *
 * All functions are thread-safe. */
#pragma once

#include <glib.h>
#include <umockdev.h>

G_BEGIN_DECLS

typedef struct RivuSeq RivuSeq;

/* Port capabilities of a USB-MIDI port that both receives and sends, as the kernel's MIDI ports have
 * them: READ | WRITE | SYNC_READ | SYNC_WRITE | DUPLEX | SUBS_READ | SUBS_WRITE. */
#define RIVU_SEQ_CAPS_USB_MIDI 0x7fu

/* One event delivered to an emulated device's port: its MIDI bytes (a SysEx as sent, F0 ... F7; a
 * SysEx longer than the sender's encoder buffer comes in several pieces, in order). Called on the
 * testbed's umockdev worker thread, without the emulation's lock held: it may call rivu_seq_*(). */
typedef void (*RivuSeqBytesFunc) (int client, int port, const guint8* bytes, gsize length, gpointer user_data);

/* Adds the sysfs record of the sequencer device and /dev/snd/seq to the testbed and answers it.
 * Returns NULL and sets error on failure. */
RivuSeq* rivu_seq_new (UMockdevTestbed* testbed, GError** error);

/* Detaches from /dev/snd/seq and frees everything. */
void rivu_seq_free (RivuSeq* seq);

/* Adds a device: a kernel client named client_name with port 0 named port_name and the capabilities
 * RIVU_SEQ_CAPS_USB_MIDI. Returns the client number, or -1 when all device numbers are taken. */
int rivu_seq_add_client (RivuSeq* seq, const char* client_name, const char* port_name);

/* Adds a further port to a device added with rivu_seq_add_client(), with the given SNDRV_SEQ_PORT_CAP_*
 * bits. Returns the port number, or -1 when there is no such device. */
int rivu_seq_add_port (RivuSeq* seq, int client, const char* port_name, unsigned int caps);

/* Removes a device as an unplugged USB-MIDI device goes: its ports and every subscription to them
 * disappear, and later listings no longer show it. Returns FALSE when there was no such device. */
gboolean rivu_seq_remove_client (RivuSeq* seq, int client);

/* Fault: the device's ports cannot be opened. While errnum is not 0, subscribing to any of its ports
 * (snd_seq_connect_to, snd_seq_subscribe_port) fails with -errnum, e.g. EBUSY or ENODEV. */
void rivu_seq_set_open_error (RivuSeq* seq, int client, int errnum);

/* Sets the function called for every event delivered to a device's port (NULL to stop). */
void rivu_seq_set_bytes_func (RivuSeq* seq, RivuSeqBytesFunc func, gpointer user_data);

/* A copy of every MIDI byte delivered so far to the ports of client (-1: of all devices), in order.
 * The record outlives rivu_seq_remove_client(). Free with g_byte_array_unref(). */
GByteArray* rivu_seq_received (RivuSeq* seq, int client);

/* How many user clients (open /dev/snd/seq files) exist now. */
guint rivu_seq_user_client_count (RivuSeq* seq);

/* How many user clients were made so far (successful opens of /dev/snd/seq), gone ones included. */
guint64 rivu_seq_user_clients_made (RivuSeq* seq);

G_END_DECLS
