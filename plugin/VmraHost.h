// What an instance asks of the application it runs in. Each plug-in format
// (and the standalone application) implements it in its adapter; the
// instance never sees the format. Every call may be made before a host is
// attached: the instance then simply has none and does without.
#pragma once

#include <string>
#include <vector>

// Tempo, time signature and transport, as far as the host knows them.
struct VmraTransport
{
    bool tempoValid = false;
    double tempo = 0; // beats per minute
    bool signatureValid = false;
    int signatureNumerator = 4;
    int signatureDenominator = 4;
    bool playing = false;
    bool positionValid = false;
    double beatPosition = 0; // quarter notes from the start of the song
};

class VmraHost
{
public:
    virtual ~VmraHost() = default;

    // A gesture on a parameter: it begins, moves the parameter (as often as
    // it likes, plain values already stored) and ends. GUI thread.
    virtual void BeginEdit(int index) = 0;
    virtual void PerformEdit(int index, float plain) = 0;
    virtual void EndEdit(int index) = 0;

    // Audio thread: the host's tempo, signature and transport for the
    // current block; false when it tells nothing.
    virtual bool GetTransport(VmraTransport& transport) = 0;
    // Whether the host renders offline (and may wait) rather than in real
    // time. Any thread.
    virtual bool IsOffline() = 0;

    // The editor would like to be width x height pixels. GUI thread.
    virtual bool RequestEditorSize(int width, int height) = 0;
    // Folders where the host keeps what belongs to the session, for a
    // sample its state names that is no longer where it was: the project
    // folder, the folder of the preset or state file being loaded. Main
    // thread, while a state loads; the first that holds the name wins.
    virtual void SampleFolders(std::vector<std::string>& folders) { (void)folders; }

    // Parameters, programs or names changed other than through the host's
    // own calls: the host should read them again. Any thread but the audio
    // thread.
    virtual void StateChanged() = 0;
};
