/* The floor: what starting and ending a static process costs, doing nothing. */
int main(void)
{
    return 0;
}
