/*
 * Plays the DirectX shader compiler library in memory, so that tests can see what a caller asked
 * for and choose what fails. StandInDxcLibrary::createInstance hands out a compiler, a utility
 * object or a linker, and their calls write readable lines to one shared DxcJournal, whose script
 * selects the failures. Compile and Link both end in outcome(), which wraps plain text in a result
 * object; the blobs taken from it carry that text, so a test can read which inputs went in.
 * Objects are reference counted and refer to the journal until they die, so the journal must
 * outlive them.
 */
#include "dxc_stand_in.h"

#include <atomic>
#include <cstring>

namespace Vexil::test {

using namespace trelm::dxc;

std::string narrow(const wchar_t* text) {
    if (text == nullptr) {
        return "<null>";
    }
    std::string result;
    for (; *text != 0; text++) {
        result += (*text > 0 && *text < 0x80) ? char(*text) : '?';
    }
    return result;
}

namespace {

// IUnknown for a stand-in: counts references, deletes itself at zero, counts the living objects.
template <typename Interface>
class Counted : public Interface {
public:
    // The living objects are counted under the journal's mutex, so objects made or released on
    // several threads still add up.
    explicit Counted(DxcJournal& journal) : journal_(journal) {
        std::lock_guard lock(journal_.mutex);
        journal_.alive++;
    }
    // Virtual because Release deletes through this base, and the linker's own destructor must run
    // to give back its libraries. It locks the journal's mutex, so the last reference must not be
    // released by code already holding that lock.
    virtual ~Counted() {
        std::lock_guard lock(journal_.mutex);
        journal_.alive--;
    }
    // A copy would bring a second reference count and upset the count of living objects.
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    // Refuses every interface id, so the objects can be used only through the pointer they were
    // created as.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object may be gone by the return, when its
        // members can no longer be read.
        const ULONG left = --references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // Starts at one, the reference of whoever created the object, so a creator does not call
    // AddRef. Public so that blobReferences can read it.
    std::atomic<ULONG> references{1};

protected:
    DxcJournal& journal_;
};

class StandInBlob final : public Counted<IDxcBlobEncoding> {
public:
    // Owning its text.
    StandInBlob(DxcJournal& journal, std::string text) : Counted(journal), owned_(std::move(text)) {
        // Taken only after the text has been moved into owned_, since the bytes of a short string
        // lie inside the string object and change address with a move.
        data_ = owned_.data();
        size_ = owned_.size();
    }
    // Over the caller's bytes.
    StandInBlob(DxcJournal& journal, const void* data, size_t size) : Counted(journal), data_(data), size_(size) {}

    void* STDMETHODCALLTYPE GetBufferPointer() override { return const_cast<void*>(data_); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return size_; }

private:
    std::string owned_;
    // Points into owned_ or at the caller's bytes. In the second case nothing is copied, so those
    // bytes must stay valid as long as the blob is read.
    const void* data_ = nullptr;
    size_t size_ = 0;
};

class StandInResult final : public Counted<IDxcOperationResult> {
public:
    StandInResult(DxcJournal& journal, bool succeeded, std::string output)
        : Counted(journal), succeeded_(succeeded), output_(std::move(output)) {}

    // The call itself succeeds either way. Whether the compile or link worked is told by the
    // status written out.
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override {
        *status = succeeded_ ? S_OK : E_FAIL;
        return S_OK;
    }
    // Each call makes a new blob whose single reference goes to the caller. After a failure the
    // blob is null although the call returns S_OK.
    HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** result) override {
        *result = succeeded_ ? new StandInBlob(journal_, output_) : nullptr;
        return S_OK;
    }
    // After a success the buffer is present but empty. The scripted missing buffer applies
    // whatever the outcome was.
    HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** errors) override {
        if (journal_.script.errorBufferMissing) {
            *errors = nullptr;
            return E_FAIL;
        }
        // Without a final zero, as the compiler's buffers may be.
        *errors = new StandInBlob(journal_, succeeded_ ? std::string() : output_);
        return S_OK;
    }

private:
    bool succeeded_;
    // The produced text after a success, the error text after a failure.
    std::string output_;
};

// Decides by substring: with failWhenContains "broken", the input "broken text PSMain" yields a
// failed result carrying the script's error text. An empty pattern has to be excluded first, since
// find would locate it in every input.
IDxcOperationResult* outcome(DxcJournal& journal, const std::string& input, std::string output) {
    const DxcScript& script = journal.script;
    if (!script.failWhenContains.empty() && input.find(script.failWhenContains) != std::string::npos) {
        return new StandInResult(journal, false, script.errorText);
    }
    return new StandInResult(journal, true, std::move(output));
}

class StandInCompiler final : public Counted<IDxcCompiler> {
public:
    using Counted::Counted;

    // Writes all its arguments as one journal line, with two arguments appearing as "args=-a,-b",
    // then builds the outcome. It returns S_OK even for a scripted failure, which the caller
    // learns from the result's status.
    HRESULT STDMETHODCALLTYPE Compile(IDxcBlob* source, LPCWSTR sourceName, LPCWSTR entryPoint, LPCWSTR targetProfile,
                                      LPCWSTR* arguments, UINT32 argumentCount, const DxcDefine* defines,
                                      UINT32 defineCount, IDxcIncludeHandler* includeHandler,
                                      IDxcOperationResult** result) override {
        std::string line = "compile source=\"" + blobText(source) + "\" name=\"" + narrow(sourceName) +
                           "\" entry=" + narrow(entryPoint) + " profile=" + narrow(targetProfile) + " args=";
        for (UINT32 i = 0; i < argumentCount; i++) {
            line += (i == 0 ? "" : ",") + narrow(arguments[i]);
        }
        line += std::string(" defines=") + (defines == nullptr ? "null" : "set") + "/" + std::to_string(defineCount) +
                " include=" + (includeHandler == nullptr ? "null" : "set");
        journal_.write(line);
        // The text searched for the failure pattern is the source followed by the entry name. The
        // profile appears in the output but cannot trigger a failure.
        const std::string text = blobText(source);
        *result = outcome(journal_, text + " " + narrow(entryPoint),
                          "compiled " + narrow(entryPoint) + " " + narrow(targetProfile) + " " + text);
        return S_OK;
    }
};

class StandInUtils final : public Counted<IDxcUtils> {
public:
    using Counted::Counted;

    // Not supported, but recorded, so that a use of it shows in a comparison of the journal.
    HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob*, UINT32, UINT32, IDxcBlob** result) override {
        journal_.write("CreateBlobFromBlob");
        *result = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID data, UINT32 size, UINT32 codePage,
                                                   IDxcBlobEncoding** blob) override {
        // The bytes are copied into the journal before the scripted failure is considered, so
        // failed calls are recorded too and the entry stays readable after the source is gone.
        journal_.write("pinned \"" + std::string(static_cast<const char*>(data), size) +
                       "\" codepage=" + std::to_string(codePage));
        if (FAILED(journal_.script.pinnedCreation)) {
            *blob = nullptr;
            return journal_.script.pinnedCreation;
        }
        *blob = new StandInBlob(journal_, data, size);
        return S_OK;
    }
};

class StandInLinker final : public Counted<IDxcLinker> {
public:
    using Counted::Counted;

    HRESULT STDMETHODCALLTYPE RegisterLibrary(LPCWSTR libraryName, IDxcBlob* library) override {
        journal_.write("register " + narrow(libraryName) + "=\"" + blobText(library) + "\"");
        uint32_t ordinal = 0;
        {
            // The counter belongs to the journal, not to this linker, so the ordinal runs on
            // across the linkers that share a journal.
            std::lock_guard lock(journal_.mutex);
            ordinal = ++journal_.registrations;
        }
        if (ordinal == journal_.script.failingRegistration) {
            return journal_.script.registrationFailure;
        }
        // The map keeps the pointer after the call, so it needs a reference of its own. A refused
        // library has returned above and gets none.
        library->AddRef();
        libraries_[narrow(libraryName)] = library;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Link(LPCWSTR entryName, LPCWSTR targetProfile, const LPCWSTR* libraryNames,
                                   UINT32 libraryCount, const LPCWSTR* arguments, UINT32 argumentCount,
                                   IDxcOperationResult** result) override {
        std::string names;
        std::string contents;
        for (UINT32 i = 0; i < libraryCount; i++) {
            const std::string name = narrow(libraryNames[i]);
            names += (i == 0 ? "" : ",") + name;
            // Libraries are listed in the order of the names passed in, not in the map's order. A
            // name that was not registered shows as "?", and testing count first keeps the lookup
            // from inserting a null entry.
            contents += " [" + name + ": " + (libraries_.count(name) != 0 ? blobText(libraries_[name]) : "?") + "]";
        }
        journal_.write("link entry=" + narrow(entryName) + " profile=" + narrow(targetProfile) + " libraries=" + names +
                       " count=" + std::to_string(libraryCount) + " args=" + (arguments == nullptr ? "null" : "set") +
                       "/" + std::to_string(argumentCount));
        *result = outcome(journal_, contents + " " + narrow(entryName),
                          "linked " + narrow(entryName) + " " + narrow(targetProfile) + contents);
        return S_OK;
    }

    // Gives back the references taken by RegisterLibrary, so the input blobs return to their
    // callers' counts when the linker dies.
    ~StandInLinker() override {
        for (auto& [name, blob] : libraries_) {
            blob->Release();
        }
    }

private:
    std::map<std::string, IDxcBlob*> libraries_;
};

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

} // namespace

// Uses the blob's size and not a final zero, so text without a terminator is read correctly. Null
// gives "<no blob>".
std::string blobText(IDxcBlob* blob) {
    if (blob == nullptr) {
        return "<no blob>";
    }
    return std::string(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
}

// The cast is unchecked: the blob must be a StandInBlob from here and not null.
uint32_t blobReferences(IDxcBlob* blob) { return uint32_t(static_cast<StandInBlob*>(blob)->references.load()); }

// Class and interface must match as a pair, and the output is null unless an object is made.
// Requests are recorded before their scripted failure is returned, so a failed creation still
// leaves its line. The object is cast to its interface before it becomes a void pointer, because
// the caller reads that pointer back as the interface.
HRESULT StandInDxcLibrary::createInstance(const GUID& classId, const GUID& interfaceId, void** object) {
    *object = nullptr;
    const DxcScript& script = journal_.script;
    if (same(classId, CLSID_DxcCompiler) && same(interfaceId, IID_IDxcCompiler)) {
        journal_.write("create compiler");
        if (FAILED(script.compilerCreation)) {
            return script.compilerCreation;
        }
        *object = static_cast<IDxcCompiler*>(new StandInCompiler(journal_));
    } else if (same(classId, CLSID_DxcUtils) && same(interfaceId, IID_IDxcUtils)) {
        journal_.write("create utils");
        if (FAILED(script.utilsCreation)) {
            return script.utilsCreation;
        }
        *object = static_cast<IDxcUtils*>(new StandInUtils(journal_));
    } else if (same(classId, CLSID_DxcLinker) && same(interfaceId, IID_IDxcLinker)) {
        journal_.write("create linker");
        if (FAILED(script.linkerCreation)) {
            return script.linkerCreation;
        }
        *object = static_cast<IDxcLinker*>(new StandInLinker(journal_));
    } else {
        journal_.write("create unknown class");
        return E_NOINTERFACE;
    }
    return S_OK;
}

} // namespace Vexil::test
