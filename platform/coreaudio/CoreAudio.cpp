// The process-local Core Audio stand-in: the HAL unit, its device thread and the hooks.
#include "platform/coreaudio/CoreAudio.h"
#include "platform/coreaudio/Testing.h"

#include "platform/core/Clock.h"

#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace coreaudio {

// The single component that AudioComponentFindNext hands out and AudioComponentInstanceNew
// accepts; only its address is used.
struct OpaqueAudioComponent {};

// One unit's state, guarded by its mutex and shared between the caller's thread and the unit's
// device thread; cv wakes that thread early when a stop is requested.
struct OpaqueAudioComponentInstance {
    std::mutex mutex;
    std::condition_variable cv;
    bool inputEnabled = false;
    // Output starts on and input off until EnableIO changes them; device stays kAudioObjectUnknown
    // until CurrentDevice is set.
    bool outputEnabled = true;
    AudioDeviceID device = kAudioObjectUnknown;
    AURenderCallbackStruct callback{nullptr, nullptr};
    AudioStreamBasicDescription clientFormat{};
    bool initialized = false;
    bool started = false;
    bool stopRequested = false;
    // Left joinable after a stop made from the unit's own callback, so that a later Start or
    // Dispose joins it from another thread.
    std::thread thread;
    std::thread::id threadID;
};

namespace {

OpaqueAudioComponent gHALComponent;

// Test controls shared by every unit; the device threads and the testing functions all take its
// mutex.
struct Hooks {
    std::mutex mutex;
    // Keys are either a function name or "name/property", the forms hookFails looks up.
    std::map<std::string, OSStatus> failures;
    bool noDefaultDevice = false;
    std::condition_variable delivered;
    // Counts callbacks across all units and is never reset; runningUnits lets waitForCallbacks
    // give up once no device thread remains.
    uint64_t callbacks = 0;
    int runningUnits = 0;
    std::function<void()> onRender;
};

Hooks& hooks() {
    static Hooks* h = new Hooks; // outlives every device thread
    return *h;
}

// A hook names a function, or a function and a property ("AudioUnitSetProperty/8").
bool hookFails(const char* name, OSStatus& status, int64_t property = -1) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    // A failure set for the whole function is checked first and wins over one for a single
    // property.
    auto it = h.failures.find(name);
    if (it == h.failures.end() && property >= 0)
        it = h.failures.find(std::string(name) + "/" + std::to_string(property));
    if (it == h.failures.end()) return false;
    status = it->second;
    return true;
}

AudioStreamBasicDescription deviceFormat() {
    AudioStreamBasicDescription f{};
    f.mSampleRate = kDeviceSampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    // Four bytes per frame: two 16-bit channels, interleaved, which AudioUnitRender writes and
    // checks against mDataByteSize.
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = kDeviceChannels;
    f.mBitsPerChannel = 16;
    return f;
}

// The only client format the unit converts to is the device's own.
bool isDeviceFormat(const AudioStreamBasicDescription& f) {
    AudioStreamBasicDescription d = deviceFormat();
    // The native-endian flag is masked out, so a client format matches with or without it; every
    // other field must equal the device's.
    return f.mSampleRate == d.mSampleRate && f.mFormatID == d.mFormatID &&
           (f.mFormatFlags & ~kAudioFormatFlagsNativeEndian) == d.mFormatFlags &&
           f.mBytesPerPacket == d.mBytesPerPacket && f.mFramesPerPacket == d.mFramesPerPacket &&
           f.mBytesPerFrame == d.mBytesPerFrame && f.mChannelsPerFrame == d.mChannelsPerFrame &&
           f.mBitsPerChannel == d.mBitsPerChannel;
}

// Start time of buffer `cycle` + 1: computed from the start, so pacing never drifts.
platform::TimePoint dueTime(platform::TimePoint start, uint64_t cycle) {
    // Cycle 0 is due one whole buffer after start, cycle 1 two buffers after, so the first
    // callback comes one buffer late; for example, with 512-frame buffers cycle 0 would be due 512
    // × 10⁹ / 44100 ≈ 11.6 ms after start.
    const uint64_t frames = (cycle + 1) * kDeviceBufferFrames;
    return start + platform::Duration(static_cast<int64_t>(frames * 1'000'000'000ull / 44100ull));
}

void deviceLoop(AudioUnit unit, platform::TimePoint start) {
    std::unique_lock lock(unit->mutex);
    for (uint64_t cycle = 0;; ++cycle) {
        // The unit's mutex is held only while waiting; once stopRequested is set a true result
        // ends the loop, even when the wait has not reached the due time.
        bool stop = platform::waitUntil(unit->cv, lock, dueTime(start, cycle),
                                        [unit] { return unit->stopRequested; });
        if (stop) break;
        // The callback is copied under the lock and run without it, so the callback may call Stop
        // or SetProperty, which take that same mutex, without deadlocking.
        AURenderCallbackStruct cb = unit->callback;
        lock.unlock();
        // Sample time counts frames from the start, so successive callbacks see 0, then one
        // buffer, then two buffers.
        AudioTimeStamp stamp{static_cast<double>(cycle * kDeviceBufferFrames), platform::machAbsoluteTime(),
                             1};
        AudioUnitRenderActionFlags flags = 0;
        // The callback is told of the frames on bus 1 with no buffer list; it must fetch them
        // itself through AudioUnitRender.
        if (cb.inputProc) cb.inputProc(cb.inputProcRefCon, &flags, &stamp, 1, kDeviceBufferFrames, nullptr);
        {
            Hooks& h = hooks();
            std::lock_guard g(h.mutex);
            ++h.callbacks;
            h.delivered.notify_all();
        }
        // Relocked before the next wait, which both the wait and the loop's exit path require.
        lock.lock();
    }
    lock.unlock();
    Hooks& h = hooks();
    std::lock_guard g(h.mutex);
    --h.runningUnits; // after its last call was counted
    h.delivered.notify_all();
}

OSStatus needSize(UInt32 given, size_t needed) {
    return given < needed ? kAudio_ParamError : noErr;
}

} // namespace

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc) {
    // Any non-null inComponent ends the search, since there is only one component to return.
    if (inComponent || !inDesc) return nullptr; // one component only
    // A zero field in the description acts as a wildcard.
    auto matches = [inDesc](OSType wanted, OSType have) { return wanted == 0 || wanted == have; };
    if (matches(inDesc->componentType, kAudioUnitType_Output) &&
        matches(inDesc->componentSubType, kAudioUnitSubType_HALOutput) &&
        matches(inDesc->componentManufacturer, kAudioUnitManufacturer_Apple))
        return &gHALComponent;
    return nullptr;
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance) {
    OSStatus status;
    if (!outInstance) return kAudio_ParamError;
    *outInstance = nullptr;
    if (hookFails("AudioComponentInstanceNew", status)) return status;
    if (inComponent != &gHALComponent) return kAudio_ParamError;
    auto* unit = new OpaqueAudioComponentInstance;
    unit->clientFormat = deviceFormat();
    *outInstance = unit;
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
    if (!inInstance) return kAudio_ParamError;
    // Stops first; when called from the unit's own callback, the thread cannot join itself, so the
    // unit is left stopped but not deleted.
    AudioOutputUnitStop(inInstance);
    if (inInstance->thread.joinable()) {
        if (inInstance->thread.get_id() == std::this_thread::get_id())
            return kAudioUnitErr_CannotDoInCurrentContext;
        inInstance->thread.join();
    }
    delete inInstance;
    return noErr;
}

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
    OSStatus status;
    if (!inUnit || !inData) return kAudio_ParamError;
    // Checked before the unit's mutex is taken, so an injected failure changes nothing.
    if (hookFails("AudioUnitSetProperty", status, inID)) return status;
    std::lock_guard lock(inUnit->mutex);
    switch (inID) {
    case kAudioOutputUnitProperty_EnableIO: {
        if ((status = needSize(inDataSize, sizeof(UInt32)))) return status;
        UInt32 on;
        std::memcpy(&on, inData, sizeof on);
        // Input is switched on element 1 and output on element 0; any other scope and element pair
        // is refused.
        if (inScope == kAudioUnitScope_Input && inElement == 1)
            inUnit->inputEnabled = on != 0;
        else if (inScope == kAudioUnitScope_Output && inElement == 0)
            inUnit->outputEnabled = on != 0;
        else
            return kAudioUnitErr_InvalidProperty;
        return noErr;
    }
    case kAudioOutputUnitProperty_CurrentDevice: {
        if ((status = needSize(inDataSize, sizeof(AudioDeviceID)))) return status;
        AudioDeviceID device;
        std::memcpy(&device, inData, sizeof device);
        // Only the default input device is accepted.
        if (device != kDefaultInputDeviceID) return kAudioHardwareBadDeviceError;
        inUnit->device = device;
        return noErr;
    }
    case kAudioOutputUnitProperty_SetInputCallback:
        if ((status = needSize(inDataSize, sizeof(AURenderCallbackStruct)))) return status;
        std::memcpy(&inUnit->callback, inData, sizeof(AURenderCallbackStruct));
        return noErr;
    case kAudioUnitProperty_StreamFormat: {
        if ((status = needSize(inDataSize, sizeof(AudioStreamBasicDescription)))) return status;
        // Only the client side of the input bus (output scope, element 1) takes a format.
        if (inScope != kAudioUnitScope_Output || inElement != 1) return kAudioUnitErr_InvalidProperty;
        AudioStreamBasicDescription f;
        std::memcpy(&f, inData, sizeof f);
        if (!isDeviceFormat(f)) return kAudioUnitErr_FormatNotSupported;
        inUnit->clientFormat = f;
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize) {
    OSStatus status;
    if (!inUnit || !outData || !ioDataSize) return kAudio_ParamError;
    if (hookFails("AudioUnitGetProperty", status, inID)) return status;
    std::lock_guard lock(inUnit->mutex);
    auto answer = [&](const void* value, size_t size) {
        // A buffer that is too small is refused; otherwise ioDataSize is set to the exact size
        // written.
        if (*ioDataSize < size) return kAudio_ParamError;
        std::memcpy(outData, value, size);
        *ioDataSize = static_cast<UInt32>(size);
        return noErr;
    };
    switch (inID) {
    case kAudioUnitProperty_StreamFormat: {
        if (inElement != 1) return kAudioUnitErr_InvalidProperty;
        AudioStreamBasicDescription f =
            inScope == kAudioUnitScope_Input ? deviceFormat() : inUnit->clientFormat;
        return answer(&f, sizeof f);
    }
    case kAudioDevicePropertyBufferFrameSize: {
        UInt32 frames = kDeviceBufferFrames;
        return answer(&frames, sizeof frames);
    }
    case kAudioOutputUnitProperty_CurrentDevice:
        return answer(&inUnit->device, sizeof inUnit->device);
    case kAudioOutputUnitProperty_EnableIO: {
        // Any scope other than input reports the output flag, whatever the element.
        UInt32 on = inScope == kAudioUnitScope_Input ? inUnit->inputEnabled : inUnit->outputEnabled;
        return answer(&on, sizeof on);
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus AudioUnitInitialize(AudioUnit inUnit) {
    OSStatus status;
    if (!inUnit) return kAudio_ParamError;
    if (hookFails("AudioUnitInitialize", status)) return status;
    std::lock_guard lock(inUnit->mutex);
    inUnit->initialized = true;
    return noErr;
}

OSStatus AudioOutputUnitStart(AudioUnit ci) {
    OSStatus status;
    if (!ci) return kAudio_ParamError;
    if (hookFails("AudioOutputUnitStart", status)) return status;
    std::unique_lock lock(ci->mutex);
    // Initialize must come first; starting a unit that is already running succeeds without making
    // a second thread.
    if (!ci->initialized) return kAudioUnitErr_Uninitialized;
    if (ci->started) return noErr;
    if (ci->thread.joinable()) { // an earlier run, stopped from its own callback
        if (ci->thread.get_id() == std::this_thread::get_id()) return kAudioUnitErr_CannotDoInCurrentContext;
        // Unlocked while joining, because the old thread needs the mutex to get out of its loop.
        lock.unlock();
        ci->thread.join();
        lock.lock();
    }
    ci->started = true;
    ci->stopRequested = false;
    {
        Hooks& h = hooks();
        std::lock_guard g(h.mutex);
        // Counted before the thread exists, so the thread's decrement when it exits can never run
        // ahead of this increment.
        ++h.runningUnits;
    }
    ci->thread = std::thread(deviceLoop, ci, platform::now());
    ci->threadID = ci->thread.get_id();
    return noErr;
}

OSStatus AudioOutputUnitStop(AudioUnit ci) {
    OSStatus status;
    if (!ci) return kAudio_ParamError;
    if (hookFails("AudioOutputUnitStop", status)) return status;
    std::unique_lock lock(ci->mutex);
    if (!ci->started) return noErr;
    ci->started = false;
    // Under the lock, so the device thread's wait predicate cannot miss the flag.
    ci->stopRequested = true;
    ci->cv.notify_all();
    lock.unlock();
    // From the unit's own callback there is no join: the loop sees stopRequested at its next wait
    // and exits, leaving the thread joinable.
    if (ci->thread.get_id() != std::this_thread::get_id()) ci->thread.join();
    return noErr;
}

OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags*, const AudioTimeStamp* inTimeStamp,
                         UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData) {
    OSStatus status;
    if (!inUnit || !inTimeStamp || !ioData || ioData->mNumberBuffers < 1) return kAudio_ParamError;
    if (hookFails("AudioUnitRender", status)) return status;
    if (inOutputBusNumber != 1) return kAudioUnitErr_InvalidParameter;
    AudioBuffer& buffer = ioData->mBuffers[0];
    // A zero-frame request succeeds even when mData is null and reports an empty buffer.
    if (inNumberFrames == 0) {
        buffer.mDataByteSize = 0;
        return noErr;
    }
    if (!buffer.mData) return kAudio_ParamError;
    // Multiplied in 64 bits so a huge frame count cannot wrap around and slip past this size
    // check.
    if (static_cast<uint64_t>(inNumberFrames) * 4 > buffer.mDataByteSize)
        return kAudioUnitErr_TooManyFramesToProcess;
    std::function<void()> hook;
    {
        Hooks& h = hooks();
        std::lock_guard g(h.mutex);
        // The hook is copied under the lock and called without it, so the hook may itself call the
        // testing functions, which lock Hooks.
        hook = h.onRender;
    }
    if (hook) hook();
    auto* out = static_cast<int16_t*>(buffer.mData);
    // A negative or zero sample time starts at frame 0; frame first + i fills slot 2i with its
    // left sample and slot 2i + 1 with its right.
    const uint64_t first = inTimeStamp->mSampleTime > 0 ? static_cast<uint64_t>(inTimeStamp->mSampleTime) : 0;
    for (UInt32 i = 0; i < inNumberFrames; ++i) {
        out[2 * i] = testing::leftSample(first + i);
        out[2 * i + 1] = testing::rightSample(first + i);
    }
    buffer.mDataByteSize = inNumberFrames * 4;
    return noErr;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                    UInt32, const void*, UInt32* ioDataSize, void* outData) {
    OSStatus status;
    if (!inAddress || !ioDataSize || !outData) return kAudio_ParamError;
    if (hookFails("AudioObjectGetPropertyData", status)) return status;
    if (inObjectID != kAudioObjectSystemObject ||
        inAddress->mSelector != kAudioHardwarePropertyDefaultInputDevice)
        return kAudioHardwareUnknownPropertyError;
    if (*ioDataSize < sizeof(AudioDeviceID)) return kAudio_ParamError;
    AudioDeviceID device = kDefaultInputDeviceID;
    {
        Hooks& h = hooks();
        std::lock_guard g(h.mutex);
        // With no default device, the call still succeeds but reports kAudioObjectUnknown.
        if (h.noDefaultDevice) device = kAudioObjectUnknown;
    }
    std::memcpy(outData, &device, sizeof device);
    *ioDataSize = sizeof device;
    return noErr;
}

OSStatus AUGraphStart(AUGraph) {
    // AUGraph calls are not supported here: each returns kAudio_ParamError, and AUGraphIsRunning
    // also reports not running.
    return kAudio_ParamError;
}
OSStatus AUGraphStop(AUGraph) {
    return kAudio_ParamError;
}
OSStatus AUGraphIsRunning(AUGraph, Boolean* outIsRunning) {
    if (outIsRunning) *outIsRunning = 0;
    return kAudio_ParamError;
}

namespace testing {

void failCall(const std::string& name, OSStatus status) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    // An empty name clears every injected failure.
    if (name.empty())
        h.failures.clear();
    else
        h.failures[name] = status;
}

void failProperty(const std::string& name, AudioUnitPropertyID property, OSStatus status) {
    // Builds the same "name/property" key that hookFails looks up.
    failCall(name + "/" + std::to_string(property), status);
}

void setNoDefaultInputDevice(bool none) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.noDefaultDevice = none;
}

void onRender(std::function<void()> hook) {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.onRender = std::move(hook);
}

// Leaves the callback count and the running-unit count untouched.
void reset() {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    h.failures.clear();
    h.noDefaultDevice = false;
    h.onRender = nullptr;
}

uint64_t callbacksDelivered() {
    Hooks& h = hooks();
    std::lock_guard lock(h.mutex);
    return h.callbacks;
}

uint64_t waitForCallbacks(uint64_t n) {
    Hooks& h = hooks();
    std::unique_lock lock(h.mutex);
    // Also returns once no unit is running, so it cannot block forever; the count it returns can
    // then be below n, and it returns at once if no unit was ever started.
    h.delivered.wait(lock, [&] { return h.callbacks >= n || h.runningUnits == 0; });
    return h.callbacks;
}

int16_t leftSample(uint64_t frame) {
    // Keeps the low 16 bits of the frame number, so frame 65535 gives −1 and frame 65536 wraps
    // back to 0.
    return static_cast<int16_t>(static_cast<uint16_t>(frame & 0xFFFF));
}
int16_t rightSample(uint64_t frame) {
    // The bitwise complement of the left sample: frame 0 gives −1 and frame 1 gives −2, so the two
    // channels always differ.
    return static_cast<int16_t>(~static_cast<uint16_t>(frame & 0xFFFF));
}

} // namespace testing

} // namespace coreaudio
