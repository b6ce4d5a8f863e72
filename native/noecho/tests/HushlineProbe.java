import java.nio.charset.StandardCharsets;
import org.halcyra.base.cli.base.Hushline;

/**
 * Test driver: reads one password line and prints what came back on one
 * line, "RESULT <hex of the UTF-8 bytes>" or "THROWN <class>: <message>",
 * so the test can check it without the password itself appearing.
 */
public final class HushlineProbe {
    public static void main(String[] args) {
        String line;
        try {
            line = Hushline.getPasswordLine();
        } catch (RuntimeException e) {
            System.out.println("THROWN " + e.getClass().getName() + ": " + e.getMessage());
            return;
        }
        StringBuilder hex = new StringBuilder();
        for (byte b : line.getBytes(StandardCharsets.UTF_8)) {
            hex.append(String.format("%02x", b & 0xff));
        }
        System.out.println("RESULT " + hex);
    }
}
