/* rmihost.exe: see rmihost.h. Takes no arguments. */
#include "rmihost.h"

int main(void)
{
    return rmihost_run(&rmihost_winsock);
}
