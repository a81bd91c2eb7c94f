// The drum's MIDI side: its client and port on the emulated ALSA sequencer,
// every byte it receives recorded, and the bootloader message recognised.
#pragma once

#include <glib.h>
#include <umockdev.h>

typedef struct MidiGlue MidiGlue;

// on_bootloader_message runs on the main context each time exactly the
// 18-byte bootloader message has arrived on the drum's port.
MidiGlue* midi_glue_new (UMockdevTestbed* testbed, void (*on_bootloader_message) (gpointer), gpointer user_data);
void midi_glue_add_drum (MidiGlue* glue);    // client "KIV Rivu", port "KIV Rivu MIDI 1"
void midi_glue_remove_drum (MidiGlue* glue); // the drum leaves MIDI mode
void midi_glue_add_other (MidiGlue* glue, const char* name);
void midi_glue_set_open_fails (MidiGlue* glue, gboolean fails);
void midi_glue_free (MidiGlue* glue);
