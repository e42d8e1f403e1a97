#include "VirtualDisplay.h"
// Before Xlib, whose macros (None, Bool) break gtest's templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

extern char** environ;

namespace tavo::hosts
{
namespace
{
    // libX11 as JUCE reaches it: loaded at run time, so the program links no X library.
    struct Xlib
    {
        void* library = nullptr;
        decltype (&::XInitThreads) initThreads = nullptr;
        decltype (&::XOpenDisplay) openDisplay = nullptr;
        decltype (&::XCloseDisplay) closeDisplay = nullptr;
        decltype (&::XSetErrorHandler) setErrorHandler = nullptr;
        decltype (&::XGetErrorText) getErrorText = nullptr;
        decltype (&::XDefaultRootWindow) defaultRootWindow = nullptr;
        decltype (&::XQueryTree) queryTree = nullptr;
        decltype (&::XGetWMName) getWMName = nullptr;
        decltype (&::XFree) free = nullptr;
        decltype (&::XGetWindowAttributes) getWindowAttributes = nullptr;
        decltype (&::XTranslateCoordinates) translateCoordinates = nullptr;
        decltype (&::XGetImage) getImage = nullptr;
        decltype (&::XSync) sync = nullptr;
        decltype (&::XWarpPointer) warpPointer = nullptr;

        Xlib()
        {
            library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
            if (library == nullptr)
                return;

            bool complete = true;
            auto bind = [&] (auto& function, const char* symbol)
            {
                function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, symbol));
                complete = complete && function != nullptr;
            };
            bind (initThreads, "XInitThreads");
            bind (openDisplay, "XOpenDisplay");
            bind (closeDisplay, "XCloseDisplay");
            bind (setErrorHandler, "XSetErrorHandler");
            bind (getErrorText, "XGetErrorText");
            bind (defaultRootWindow, "XDefaultRootWindow");
            bind (queryTree, "XQueryTree");
            bind (getWMName, "XGetWMName");
            bind (free, "XFree");
            bind (getWindowAttributes, "XGetWindowAttributes");
            bind (translateCoordinates, "XTranslateCoordinates");
            bind (getImage, "XGetImage");
            bind (sync, "XSync");
            bind (warpPointer, "XWarpPointer");
            if (!complete)
                library = nullptr;
        }

        bool loaded() const noexcept { return library != nullptr; }
    };

    Xlib& xlib()
    {
        static Xlib instance;
        return instance;
    }

    // Two copies of JUCE use Xlib in this program (the host's and the loaded plug-in's), each
    // with its own connection and possibly its own thread; a host makes Xlib thread-safe before
    // anything else calls it, as JUCE's own applications do. This runs before main.
    [[maybe_unused]] const bool threadsInitialised = []
    {
        return xlib().loaded() && xlib().initThreads() != 0;
    }();

    std::atomic<int> xErrors{0};
    std::mutex loggedErrorsLock;
    std::set<std::pair<int, int>> loggedErrors;

    // Xlib's default handler exits the program. JUCE installs its own only inside a
    // JUCEApplication; a plug-in window torn down while its parent goes away can draw a
    // BadWindow that no one needs to die of.
    int logXError (::Display* display, XErrorEvent* event)
    {
        ++xErrors;
        const std::lock_guard<std::mutex> lock (loggedErrorsLock);
        if (loggedErrors.insert ({event->error_code, event->request_code}).second)
        {
            char text[128] = {};
            xlib().getErrorText (display, event->error_code, text, (int) sizeof (text));
            std::cerr << "X error (shown once per kind): " << text << " for request " << (int) event->request_code << "\n";
        }
        return 0;
    }

    // Xvfb on the first free display number (-displayfd). -terminate ends the server when its
    // last client disconnects, so it never outlives this program, however the program ends.
    std::string startXvfb (std::string& whyNot, bool& notInstalled, const std::string& screen = "3000x1400")
    {
        int pipeFds[2];
        if (pipe (pipeFds) != 0)
        {
            whyNot = "cannot make a pipe";
            return {};
        }
        constexpr int childFd = 3;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addclose (&actions, pipeFds[0]);
        posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], childFd);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

        const auto screenArgument = screen + "x24";
        const char* arguments[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screenArgument.c_str(), "-nolisten", "tcp", "-terminate", nullptr};
        // A process group of its own: a signal to this program's group (JUCE's assertions raise
        // SIGTRAP that way under a debugger, a terminal sends Ctrl-C so) leaves the server be.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup (&attributes, 0);

        pid_t pid = 0;
        const auto spawned = posix_spawnp (&pid, "Xvfb", &actions, &attributes, const_cast<char**> (arguments), environ);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        close (pipeFds[1]);

        std::string number;
        if (spawned == 0)
        {
            // The server writes its display number and a newline once it listens.
            pollfd readable{pipeFds[0], POLLIN, 0};
            while (number.find ('\n') == std::string::npos && poll (&readable, 1, 10000) > 0)
            {
                char buffer[16];
                const auto n = read (pipeFds[0], buffer, sizeof (buffer));
                if (n <= 0)
                    break;
                number.append (buffer, (size_t) n);
            }
        }
        close (pipeFds[0]);

        if (spawned != 0)
        {
            whyNot = "Xvfb is not installed (package xvfb) and DISPLAY is not set";
            notInstalled = true;
            return {};
        }
        if (number.find ('\n') == std::string::npos)
        {
            whyNot = "Xvfb did not report a display number within 10 s";
            return {};
        }
        // The child is reaped by init once this program is gone; it ends with the last client.
        return ":" + number.substr (0, number.find ('\n'));
    }
} // namespace

VirtualDisplay* VirtualDisplay::getOrSkip()
{
    std::string whyNot;
    bool notInstalled = false;
    auto* display = get (whyNot, notInstalled);
    // The macros return from the function they are in: here each from its own lambda.
    if (display == nullptr && notInstalled)
        [&] { GTEST_SKIP() << whyNot; }();
    else if (display == nullptr)
        [&] { GTEST_FAIL() << whyNot; }();
    return display;
}

VirtualDisplay* VirtualDisplay::get (std::string& whyNot, bool& notInstalled)
{
    static std::unique_ptr<VirtualDisplay> display;
    static std::string failure;
    static bool missing = false;

    if (display == nullptr && failure.empty())
    {
        if (!xlib().loaded())
        {
            failure = "libX11.so.6 cannot be loaded";
        }
        else
        {
            const auto* existing = std::getenv ("DISPLAY");
            auto name = existing != nullptr && *existing != 0 ? std::string (existing) : startXvfb (failure, missing);
            if (!name.empty())
            {
                xlib().setErrorHandler (logXError);
                auto* connection = xlib().openDisplay (name.c_str());
                if (connection == nullptr)
                {
                    failure = "cannot connect to the X display " + name;
                }
                else
                {
                    setenv ("DISPLAY", name.c_str(), 1);
                    display.reset (new VirtualDisplay());
                    display->name = name;
                    display->connection = connection;
                }
            }
        }
    }

    whyNot = failure;
    notInstalled = missing;
    return display.get();
}

std::unique_ptr<VirtualDisplay> VirtualDisplay::startSeparate (const std::string& screen, std::string& whyNot)
{
    bool notInstalled = false;
    if (!xlib().loaded())
    {
        whyNot = "libX11.so.6 cannot be loaded";
        return {};
    }
    const auto name = startXvfb (whyNot, notInstalled, screen);
    if (name.empty())
        return {};
    auto* connection = xlib().openDisplay (name.c_str());
    if (connection == nullptr)
    {
        whyNot = "cannot connect to the X display " + name;
        return {};
    }
    std::unique_ptr<VirtualDisplay> display (new VirtualDisplay());
    display->name = name;
    display->connection = connection;
    display->separate = true;
    return display;
}

juce::Rectangle<int> VirtualDisplay::screenBounds() const
{
    auto* display = static_cast<::Display*> (connection);
    XWindowAttributes attributes{};
    if (xlib().getWindowAttributes (display, xlib().defaultRootWindow (display), &attributes) == 0)
        return {};
    return {0, 0, attributes.width, attributes.height};
}

void VirtualDisplay::movePointer (juce::Point<int> to) const
{
    auto* display = static_cast<::Display*> (connection);
    xlib().warpPointer (display, None, xlib().defaultRootWindow (display), 0, 0, 0, 0, to.x, to.y);
    xlib().sync (display, False);
}

VirtualDisplay::~VirtualDisplay()
{
    // The program's display keeps its connection to the end: it keeps an Xvfb of ours alive
    // while JUCE shuts down its own connections after the tests. A separate one ends with its
    // last client.
    if (separate)
        xlib().closeDisplay (static_cast<::Display*> (connection));
}

std::vector<XWindowInfo> VirtualDisplay::windows (unsigned long under) const
{
    auto& x = xlib();
    auto* display = static_cast<::Display*> (connection);
    const auto root = x.defaultRootWindow (display);
    // The server's resource-ID mask, the same for every client: Xlib.h calls it private4
    // (resource_mask in Xlibint.h).
    const auto resourceMask = reinterpret_cast<_XPrivDisplay> (display)->private4;
    x.sync (display, False);

    auto viewable = [&] (::Window window)
    {
        XWindowAttributes attributes{};
        return x.getWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    };

    std::vector<XWindowInfo> result;
    std::function<void (::Window, bool)> visit = [&] (::Window window, bool parentViewable)
    {
        ::Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x.queryTree (display, window, &rootReturn, &parent, &children, &count) == 0)
            return;

        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowInfo info;
            info.id = children[i];
            info.client = children[i] & ~resourceMask;

            XWindowAttributes attributes{};
            if (x.getWindowAttributes (display, children[i], &attributes) == 0)
                continue; // gone since the query
            int rootX = 0, rootY = 0;
            ::Window unused = 0;
            x.translateCoordinates (display, children[i], root, 0, 0, &rootX, &rootY, &unused);
            info.bounds = {rootX, rootY, attributes.width, attributes.height};
            info.viewable = parentViewable && attributes.map_state == IsViewable;

            // JUCE names its windows in UTF-8, which XFetchName does not return.
            XTextProperty windowName{};
            if (x.getWMName (display, children[i], &windowName) != 0 && windowName.value != nullptr)
            {
                info.name.assign (reinterpret_cast<const char*> (windowName.value), windowName.nitems);
                x.free (windowName.value);
            }
            result.push_back (info);
            visit (children[i], info.viewable);
        }
        if (children != nullptr)
            x.free (children);
    };
    visit (under != 0 ? (::Window) under : root, under != 0 ? viewable ((::Window) under) : true);
    return result;
}

std::optional<XWindowInfo> VirtualDisplay::findViewableWindow (const std::string& windowName) const
{
    std::optional<XWindowInfo> found;
    for (const auto& window : windows())
        if (window.viewable && window.name == windowName)
            found = window; // later ones lie above earlier ones
    return found;
}

juce::Image VirtualDisplay::capture (juce::Rectangle<int> area) const
{
    auto& x = xlib();
    auto* display = static_cast<::Display*> (connection);
    x.sync (display, False);

    auto* image = x.getImage (display, x.defaultRootWindow (display), area.getX(), area.getY(),
        (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};

    juce::Image result (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    {
        juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);
        for (int py = 0; py < area.getHeight(); ++py)
            for (int px = 0; px < area.getWidth(); ++px)
            {
                const auto value = XGetPixel (image, px, py); // the image's own accessor
                pixels.setPixelColour (px, py, juce::Colour ((juce::uint8) ((value & image->red_mask) >> 16), (juce::uint8) ((value & image->green_mask) >> 8), (juce::uint8) (value & image->blue_mask)));
            }
    }
    XDestroyImage (image);
    return result;
}

int VirtualDisplay::errorCount() noexcept
{
    return xErrors.load();
}

ColourCount countColours (const juce::Image& image)
{
    if (!image.isValid())
        return {};

    std::unordered_map<juce::uint32, int> counts;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];

    int dominant = 0;
    for (const auto& entry : counts)
        dominant = std::max (dominant, entry.second);
    return {(int) counts.size(), (double) dominant / ((double) image.getWidth() * image.getHeight())};
}

} // namespace tavo::hosts
