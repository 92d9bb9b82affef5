// The second process of the named-mutex tests. Reads commands from standard input:
//   create NAME   creates the mutex NAME and holds it; answers "exists" or "owned"
//   release       frees the mutex it holds; answers "released"
//   exit          ends
#include <iostream>
#include <memory>
#include <string>

#include "platform/win/NamedMutex.h"

int main()
{
    std::unique_ptr<platform::win::TNamedMutex> mutex;
    std::string command;
    while (std::cin >> command) {
        if (command == "create") {
            std::string name;
            std::cin >> name;
            mutex = std::make_unique<platform::win::TNamedMutex>(name);
            std::cout << (mutex->AlreadyExists() ? "exists" : mutex->Owned() ? "owned" : "failed") << std::endl;
        } else if (command == "release") {
            mutex.reset();
            std::cout << "released" << std::endl;
        } else if (command == "exit") {
            break;
        }
    }
    return 0;
}
