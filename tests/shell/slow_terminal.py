#!/usr/bin/python3
"""A terminal closed under a shell that takes its time to end.

    slow_terminal.py PIDFILE LOG COMMAND...

Runs COMMAND (its output appended to LOG) in the foreground job of an
interactive bash in a pseudo-terminal, the shell with `trap 'sleep 0.3' EXIT`,
and prints "pid N", the command's process id, once it runs (PIDFILE and
PIDFILE.status are the job's). A line on stdin closes the terminal: the
kernel hangs up the shell, which sends SIGHUP to its jobs, runs its exit trap
and ends; as the session leader goes, the kernel sends the foreground job
SIGHUP again, 0.3 s after the first. Once the command has ended, prints
"status N", its exit status as a shell gives it (128 + N for signal N).
"""
import os
import pty
import select
import shlex
import sys
import time

EXIT_TRAP = "trap 'sleep 0.3' EXIT"
# The job waits for the command and keeps its status, whenever it ends: the
# job's shell ignores the hang-ups, the command gets them as from any shell.
JOB = ("sh -c 'trap \"\" HUP; (trap - HUP; exec \"$@\") & echo $! >\"$0.part\"; mv \"$0.part\" \"$0\"; wait $!; "
       "echo $? >\"$0.status.part\"; mv \"$0.status.part\" \"$0.status\"' {pidfile} {command} >>{log} 2>&1")
START_SECONDS = 30
END_SECONDS = 120


def wait_for_file(path, seconds, terminal=None):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return None
        # What the terminal shows is read and dropped, so the shell never
        # blocks on it.
        if terminal is not None and select.select([terminal], [], [], 0.05)[0]:
            os.read(terminal, 4096)
        else:
            time.sleep(0.05)
    with open(path) as f:
        return f.read().strip()


def main():
    pidfile, log, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    environment = dict(os.environ, PS1="$ ", HISTFILE="/dev/null")
    shell, terminal = pty.fork()
    if shell == 0:
        os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], environment)

    job = JOB.format(pidfile=shlex.quote(pidfile), command=" ".join(shlex.quote(word) for word in command),
                     log=shlex.quote(log))
    os.write(terminal, (EXIT_TRAP + "\n" + job + "\n").encode())
    pid = wait_for_file(pidfile, START_SECONDS, terminal)
    if pid is None:
        sys.exit("the command did not start in the terminal")
    print("pid", pid, flush=True)

    # Only this thread reads the terminal: a read in progress would hold it
    # open past its close.
    while not select.select([sys.stdin], [], [], 0.05)[0]:
        if select.select([terminal], [], [], 0)[0]:
            os.read(terminal, 4096)
    os.close(terminal)
    status = wait_for_file(pidfile + ".status", END_SECONDS)
    if status is None:
        sys.exit("the command did not end")
    print("status", status, flush=True)


main()
