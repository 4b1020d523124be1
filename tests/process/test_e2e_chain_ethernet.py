"""The chain of three routers again, on Ethernet circuits: each router in its
own network namespace, each link a veth pair, the end nodes on raw sockets at
the root-namespace ends of their veth pairs."""

import e2e_support as e2e
from test_e2e_chain import TOPOLOGY, scenario

if __name__ == "__main__":
    e2e.run(scenario, TOPOLOGY, netns=True)
