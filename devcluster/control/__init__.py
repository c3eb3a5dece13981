"""Starting and stopping the dev cluster: the state directory, its certificates and
credentials, the Jupyter server, the backend and the nginx gateway. Used by the `up` and
`down` scripts, through the names below; each module has one job:

    state         the state directory's files, its lock, atomic writes
    processes     daemons started, recorded and stopped by PID
    certificates  the cluster's CA and the gateway's certificate
    passwords     the cluster's user and password
    ports         loopback ports and unix socket names
    nginx         nginx.conf rendered, nginx started
    backend_server, jupyter
                  the backend and the Jupyter server started (and Jupyter's kernels stopped)
    readiness     the waits until the gateway answers
    env_file      the env file's format, read and written
    cluster       the whole start and stop, and what up records and prints
    errors        the failure up and down report

Processes are known only by the PIDs recorded in the state directory, and a recorded PID
is trusted only while /proc shows a live process whose command line names that directory.
"""

from .cluster import (DEFAULT_AMBARI_PORT, DEFAULT_KNOX_PORT, describe, gateway_options, read_env, start,
                      stop, write_env)
from .errors import ClusterError, report_failure
from .processes import PROCESSES, running
from .state import DEFAULT_STATE, State, locked

__all__ = ["DEFAULT_AMBARI_PORT", "DEFAULT_KNOX_PORT", "DEFAULT_STATE", "PROCESSES", "ClusterError", "State",
           "describe", "gateway_options", "locked", "read_env", "report_failure", "running", "start", "stop",
           "write_env"]
