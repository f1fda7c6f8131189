"""How every velto command treats its output and its end, so that each follows the same conventions:
standard output holds only what was asked for, and standard error only the command's own messages
(the library prints its diagnostics with printf on file descriptors 1 and 2, which point elsewhere
while a command runs: nowhere, or with --verbose at standard error); a failure of the system is one
line on standard error and exit status 1; Ctrl-C and a closed pipe end a command quietly."""
import contextlib
import ctypes
import os
import sys

from velto._native import VeltoError

#: Exit statuses.
OK, FAILED, USAGE, INTERRUPTED = 0, 1, 2, 130


def fail(message):
    """One line on standard error; the exit status of a failure."""
    print("velto: %s" % message, file=sys.stderr, flush=True)
    return FAILED


@contextlib.contextmanager
def library_output(verbose=False):
    """For the block, sys.stdout and sys.stderr are the real standard output and error, while file
    descriptors 1 and 2, where the library and the programs it starts print, lead to /dev/null (to
    standard error when verbose), so nothing of theirs can mix into a table or JSON."""
    sys.stdout.flush()
    sys.stderr.flush()
    originals = sys.stdout, sys.stderr
    real = os.dup(1), os.dup(2)
    target = os.dup(2) if verbose else os.open(os.devnull, os.O_WRONLY)
    os.dup2(target, 1)
    os.dup2(target, 2)
    os.close(target)
    sys.stdout, sys.stderr = (_text_stream(fd, original) for fd, original in zip(real, originals))
    try:
        yield
    finally:
        _flush_c_streams()  # what the library left in stdio's buffers goes where the rest of it went
        replaced = sys.stdout, sys.stderr
        sys.stdout, sys.stderr = originals
        for stream, fd, number in zip(replaced, real, (1, 2)):
            try:
                stream.flush()
            except BrokenPipeError:
                discard_output(stream)
            os.dup2(fd, number)
            try:
                stream.close()
            except BrokenPipeError:
                pass


def _flush_c_streams():
    try:
        ctypes.CDLL(None).fflush(None)
    except (OSError, AttributeError):
        pass


def _text_stream(fd, like):
    line_buffered = like.isatty() or like.line_buffering
    return open(fd, "w", buffering=1 if line_buffered else -1, encoding=like.encoding, errors=like.errors)


def discard_output(stream):
    """After a reader closed the pipe: what is still buffered goes nowhere, and quietly."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, stream.fileno())
    os.close(devnull)


def run_command(run, args, verbose=False):
    """Runs a command's function with the conventions above; its exit status."""
    try:
        with library_output(verbose):
            try:
                return run(args)
            except BrokenPipeError:
                discard_output(sys.stdout)
                return OK
    except VeltoError as error:
        return fail(error)
    except ValueError as error:  # an argument the parser could not judge, such as a name that is no text
        print("velto: %s" % error, file=sys.stderr, flush=True)
        return USAGE
    except KeyboardInterrupt:
        return INTERRUPTED
