// What the emulated drum saw, written to files the tests read while it runs:
//   events.log   one line per happening (port added/removed, USB plugged/unplugged, faults)
//   midi.bin     every MIDI byte received on the drum's port, in order
//   dfu.log      one line per USB control request the bootloader answered
//   alt<N>.bin   the image as the flash received it through alternate setting N
// Every write is flushed at once; all calls are safe from any thread.
#pragma once

#include <glib.h>

void record_open (const char* directory);
void record_close (void);
// Writes origin: the wall-clock time (CLOCK_REALTIME, us since the epoch) of
// the record's 0 ms, so that the record can be set beside outside stamps.
void record_origin (void);
gint64 record_elapsed_ms (void);
void record_event (const char* format, ...) G_GNUC_PRINTF (1, 2);
void record_midi (const guint8* bytes, gsize length);
void record_dfu (const char* format, ...) G_GNUC_PRINTF (1, 2);
void record_flash_start (int alt);
void record_flash_write (int alt, const guint8* bytes, gsize length);
