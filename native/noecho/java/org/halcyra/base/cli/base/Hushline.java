package org.halcyra.base.cli.base;

/**
 * Reads a password from the user's terminal without echo.
 *
 * The native side lives in libHushline.so (Unix) and Hushline.dll
 * (Windows); the library is looked up on java.library.path when the class
 * is first used.
 */
public final class Hushline {
    static {
        System.loadLibrary("Hushline");
    }

    private Hushline() {
    }

    /**
     * Reads one line typed on the terminal, without echo.
     *
     * On Unix the line comes without its line end ("" for Enter alone). On
     * Windows it keeps the final carriage return, stops after 80 characters,
     * and an empty line is an error.
     *
     * @return the line typed
     * @throws RuntimeException with the system's error text when no line
     *         could be read (no terminal, end of input, interrupted)
     */
    public static native String getPasswordLine();
}
