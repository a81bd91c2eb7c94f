// The drum's MIDI side (see midi-glue.h), on the sequencer emulation of
// alsa-seq.c.
#include "midi-glue.h"

#include "alsa-seq.h"
#include "record.h"

#include <errno.h>
#include <string.h>

// F0, manufacturer 00 3C 52, the command 02 02 11 00, "BOOT KIV", 00, F7.
static const guint8 bootloaderMessage[18] = {
    0xf0, 0x00, 0x3c, 0x52, 0x02, 0x02, 0x11, 0x00, 'B', 'O', 'O', 'T', ' ', 'K', 'I', 'V', 0x00, 0xf7};

// drumClient is -1 while the drum has no port. sysex and inSysex are the parser's state and are
// used under lock; they live here because a long System Exclusive message may reach take_bytes in
// several pieces.
struct MidiGlue
{
    void (*onBootloaderMessage) (gpointer);
    gpointer userData;
    GMainContext* mainContext;
    int drumClient;
    gboolean openFails;
    GMutex lock;
    GByteArray* sysex; // the System Exclusive message arriving, from its F0
    gboolean inSysex;
    RivuSeq* seq;
};

// Runs through the main context, so the callback can touch the emulator's state and set timers
// there instead of on the thread that delivered the bytes.
static gboolean tell_main (gpointer data)
{
    MidiGlue* glue = data;
    record_event ("midi bootloader message received");
    glue->onBootloaderMessage (glue->userData);
    return G_SOURCE_REMOVE;
}

// Bytes in the order the port received them, from whatever thread the
// sequencer emulation delivers them on.
static void take_bytes (MidiGlue* glue, int client, const guint8* bytes, gsize length)
{
    // Drops what was sent to the other clients; at -1 no client number matches.
    if (client != glue->drumClient)
        return;
    record_midi (bytes, length);
    g_mutex_lock (&glue->lock);
    for (gsize i = 0; i < length; i++)
    {
        const guint8 byte = bytes[i];
        // Also restarts in the middle of an unfinished message, whose bytes are dropped.
        if (byte == 0xf0)
        {
            g_byte_array_set_size (glue->sysex, 0);
            glue->inSysex = TRUE;
        }
        if (!glue->inSysex)
            continue;
        if (byte >= 0x80 && byte != 0xf0 && byte != 0xf7 && byte < 0xf8)
        {
            glue->inSysex = FALSE; // a status byte other than real-time ends it unfinished
            continue;
        }
        // Real-time bytes may lie inside a System Exclusive message without ending it: F0 00 F8 3C
        // is collected as F0 00 3C.
        if (byte >= 0xf8)
            continue;
        g_byte_array_append (glue->sysex, &byte, 1);
        if (byte == 0xf7)
        {
            glue->inSysex = FALSE;
            // The length is compared first, so memcmp never reads beyond the bytes that arrived
            // and a longer message with the same start does not match.
            if (glue->sysex->len == sizeof bootloaderMessage
                && memcmp (glue->sysex->data, bootloaderMessage, sizeof bootloaderMessage) == 0)
                g_main_context_invoke (glue->mainContext, tell_main, glue);
        }
    }
    g_mutex_unlock (&glue->lock);
}

static void on_seq_bytes (int client, int port, const guint8* bytes, gsize length, gpointer data)
{
    (void) port;
    take_bytes (data, client, bytes, length);
}

MidiGlue* midi_glue_new (UMockdevTestbed* testbed, void (*on_bootloader_message) (gpointer), gpointer user_data)
{
    MidiGlue* glue = g_new0 (MidiGlue, 1);
    glue->onBootloaderMessage = on_bootloader_message;
    glue->userData = user_data;
    glue->mainContext = g_main_context_ref (g_main_context_default());
    // The zero from g_new0 would be a valid client number, that of the sequencer's "System"
    // client.
    glue->drumClient = -1;
    glue->sysex = g_byte_array_new();
    g_mutex_init (&glue->lock);
    g_autoptr (GError) error = NULL;
    glue->seq = rivu_seq_new (testbed, &error);
    if (glue->seq == NULL)
    {
        g_printerr ("rivu-emulator: cannot emulate the ALSA sequencer: %s\n", error->message);
        // Works on the half-built object because midi_glue_free tests seq for NULL.
        midi_glue_free (glue);
        return NULL;
    }
    rivu_seq_set_bytes_func (glue->seq, on_seq_bytes, glue);
    return glue;
}

void midi_glue_add_drum (MidiGlue* glue)
{
    glue->drumClient = rivu_seq_add_client (glue->seq, "KIV Rivu", "KIV Rivu MIDI 1");
    // The open error belongs to the client just created, so it is set anew each time the drum
    // returns.
    rivu_seq_set_open_error (glue->seq, glue->drumClient, glue->openFails ? EBUSY : 0);
    record_event ("midi add client %d \"KIV Rivu\" port \"KIV Rivu MIDI 1\"", glue->drumClient);
}

void midi_glue_remove_drum (MidiGlue* glue)
{
    // Covers a drum that was never added or is already gone.
    if (glue->drumClient < 0)
        return;
    rivu_seq_remove_client (glue->seq, glue->drumClient);
    record_event ("midi remove client %d", glue->drumClient);
    glue->drumClient = -1;
}

void midi_glue_add_other (MidiGlue* glue, const char* name)
{
    g_autofree char* port = g_strdup_printf ("%s MIDI 1", name);
    // The number is only logged, not kept, so bytes sent to this client are not recorded.
    const int client = rivu_seq_add_client (glue->seq, name, port);
    record_event ("midi add client %d \"%s\" port \"%s\"", client, name, port);
}

void midi_glue_set_open_fails (MidiGlue* glue, gboolean fails) { glue->openFails = fails; }

void midi_glue_free (MidiGlue* glue)
{
    if (glue == NULL)
        return;
    // The sequencer goes first, as its callback uses the buffer and the lock released below.
    if (glue->seq != NULL)
        rivu_seq_free (glue->seq);
    g_byte_array_unref (glue->sysex);
    g_main_context_unref (glue->mainContext);
    g_mutex_clear (&glue->lock);
    g_free (glue);
}
